#pragma once
#include <stdexcept>
#include <string>

namespace Tovrel::Senvale::Platform {

// The system's error family; each kind stands for one way an operation can fail.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not in the form it must have (a duration, a date).
class FormatError : public Error {
    using Error::Error;
};
// A value in the right form that is too large or too small for what it stands for.
class OutOfRangeError : public Error {
    using Error::Error;
};
// A value that must be given is absent.
class MissingValueError : public Error {
    using Error::Error;
};
// A value that is given but refused: a setting, a path, an input line, an address.
class InvalidValueError : public Error {
    using Error::Error;
};
// A record that is not of the type the caller asked for.
class TypeMismatchError : public Error {
    using Error::Error;
};
class MissingFileError : public Error {
    using Error::Error;
};
// Listing, moving, writing or deleting in the file system failed.
class FileSystemError : public Error {
    using Error::Error;
};
// A reference the scene must set is not set.
class UnsetReferenceError : public Error {
    using Error::Error;
};
// An operation asked for before what it needs has happened.
class WrongStateError : public Error {
    using Error::Error;
};
// A stored object file that cannot be read back (truncated, foreign bytes, bad envelope).
class UnreadableDataError : public Error {
    using Error::Error;
};

} // namespace Tovrel::Senvale::Platform
