#pragma once

namespace Tovrel::Senvale::App {

// senvale run [options]: the viewer. argv[0] is "run".
int RunRunCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
