#pragma once
// TFWOptions_dlg: the firewall (SOCKS) settings on their own, offered by the
// registration window when registration timed out. The fields write their
// keys as they are left; "Okay" gives 1.

#include "ui/widgets/vorlage.h"

class QLabel;
class TFlatButtonTalvo;
class TSocksFields;

class TFWOptions_dlg : public Tvorlage {
    Q_OBJECT
public:
    explicit TFWOptions_dlg(QWidget* owner = nullptr);

    TSocksFields* Socks = nullptr;
    QLabel* PortHint = nullptr;
    TFlatButtonTalvo* OkayButton = nullptr;

    void FormShow() override;
};
