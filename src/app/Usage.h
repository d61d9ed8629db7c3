/*
 * Declares the function that returns the program's top-level help text.
 */
#pragma once
#include <string>

namespace Tovrel::Senvale::App {
std::string UsageText();
}
