#pragma once

namespace Tovrel::Senvale::App {

// senvale pack DIR OUT: checks a folder and writes it as an effect package.
// senvale pack --check FILE: loads a package as the viewer would and reports what it holds.
// argv[0] is "pack". Exit 0 when the package loads, 1 when it does not (one line naming the package and
// what is wrong), 2 on bad usage.
int RunPackCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
