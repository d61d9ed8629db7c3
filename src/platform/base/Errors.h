#pragma once
#include <stdexcept>
#include <string>

namespace Tovrel::Senvale::Platform {

// The system's error family; each kind stands for one way an operation can fail.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class FormatException : public Exception {
    using Exception::Exception;
};
class OverflowException : public Exception {
    using Exception::Exception;
};
class ArgumentNullException : public Exception {
    using Exception::Exception;
};
class ArgumentException : public Exception {
    using Exception::Exception;
};
class InvalidCastException : public Exception {
    using Exception::Exception;
};
class FileNotFoundException : public Exception {
    using Exception::Exception;
};
class IOException : public Exception {
    using Exception::Exception;
};
class MissingReferenceException : public Exception {
    using Exception::Exception;
};
class InvalidOperationException : public Exception {
    using Exception::Exception;
};
// A stored object file that cannot be read back (truncated, foreign bytes, bad envelope).
class SerializationException : public Exception {
    using Exception::Exception;
};

} // namespace Tovrel::Senvale::Platform
