#pragma once
// Advisory locks of the shared store (PostgreSQL), held for one
// transaction: the schema migration, the numbering of new accounts, and the
// session changes (written one after the other, so that their change
// numbers follow the order of their commits).

#include <QtGlobal>

inline constexpr qint64 kSchemaLock = 0x54616c766f0001;
inline constexpr qint64 kAccountLock = 0x54616c766f0002;
inline constexpr qint64 kSessionLock = 0x54616c766f0003;
