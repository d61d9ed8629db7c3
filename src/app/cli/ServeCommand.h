#pragma once

namespace Tovrel::Senvale::App {

// senvale serve --root DIR [--host 127.0.0.1] [--port N]: serves a content folder until SIGINT or SIGTERM.
// argv[0] is "serve". The first line on stdout says where it listens.
int RunServeCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
