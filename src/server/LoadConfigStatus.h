/*
 * The two states of loading the configuration; ApiManager begins in LoadStart.
 */
#pragma once
#include <cstdint>

namespace Tovrel::Senvale::Managers {

enum class LoadConfigStatus : std::int32_t { LoadStart = 0, Loaded = 1 };

}
