#pragma once
// The HTML engine's context with the program's default style sheet (ua.css):
// one per process, made on first use.

namespace litehtml {
class context;
}

litehtml::context* UserAgentContext();
