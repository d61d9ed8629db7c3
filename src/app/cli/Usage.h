#pragma once
#include <string>

namespace Tovrel::Senvale::App {
// The program's usage: the commands that exist, one line each.
std::string UsageText();
// This build's version and the versions of the main libraries it runs on.
std::string VersionText();
} // namespace Tovrel::Senvale::App
