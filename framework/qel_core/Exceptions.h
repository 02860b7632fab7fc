#pragma once
// The framework's exception family. Every exception keeps its own copy of
// the source file and message texts, so a text built at the throw site may
// go away before the exception is caught.
//
//   ExceptionBase            root (std::exception)
//     LogicalException       file, line, message
//       InternalException    broken precondition ("Enforce " + condition)
//       ParameterException   bad argument
//     ResourceException      missing hardware feature; file, line, message
//     CPURuntimeException    failing CPU kernel run; condition
#include <exception>
#include <iosfwd>
#include <string>

namespace QEL {

class ExceptionBase : public std::exception {
public:
    ExceptionBase() = default;
    ExceptionBase(const ExceptionBase&) = default;
    ExceptionBase& operator=(const ExceptionBase&) = default;
    ~ExceptionBase() override;

    const char* what() const noexcept override;
    // A readable description for logs: where it was thrown and the text.
    virtual void write(std::ostream& os) const;
};

class LogicalException : public ExceptionBase {
public:
    LogicalException();
    LogicalException(const char* file, int line, const char* message);
    LogicalException(const char* file, int line, const std::string& message);
    LogicalException(const LogicalException&) = default;
    LogicalException& operator=(const LogicalException&) = default;
    ~LogicalException() override;

    const char* what() const noexcept override;
    void write(std::ostream& os) const override;

    const char* file() const { return file_.c_str(); }
    int line() const { return line_; }
    const char* message() const { return message_.c_str(); }

protected:
    // Name used by `write`, e.g. "QEL::InternalException".
    virtual const char* kind() const;

private:
    std::string file_;
    int line_;
    std::string message_;
};

class InternalException : public LogicalException {
public:
    InternalException() = default;
    InternalException(const char* file, int line, const char* message)
        : LogicalException(file, line, message) {}
    InternalException(const char* file, int line, const std::string& message)
        : LogicalException(file, line, message) {}
    ~InternalException() override;

    const char* what() const noexcept override;

protected:
    const char* kind() const override;
};

class ParameterException : public LogicalException {
public:
    ParameterException() = default;
    ParameterException(const char* file, int line, const char* message)
        : LogicalException(file, line, message) {}
    ParameterException(const char* file, int line, const std::string& message)
        : LogicalException(file, line, message) {}
    ~ParameterException() override;

    const char* what() const noexcept override;

protected:
    const char* kind() const override;
};

class ResourceException : public ExceptionBase {
public:
    ResourceException(const char* file, unsigned int line, const char* message);
    ResourceException(const char* file, unsigned int line, const std::string& message);
    ResourceException(const ResourceException&) = default;
    ResourceException& operator=(const ResourceException&) = default;
    ~ResourceException() override;

    const char* what() const noexcept override;
    void write(std::ostream& os) const override;

    const char* file() const { return file_.c_str(); }
    unsigned int line() const { return line_; }
    const char* message() const { return message_.c_str(); }

private:
    std::string file_;
    unsigned int line_;
    std::string message_;
};

class CPURuntimeException : public ExceptionBase {
public:
    enum ExceptionCondition : int {
        NUMERIC_FAILURE = 0,
        OUT_OF_BOUNDS_ACCESS = 1,
        IMAGE_DEPTH_MISMATCH = 2,
        REGION_REQUEST_TOO_LARGE = 3,
        EARLY_TERMINATION_REQUESTED = 4,
        ERROR_ABORTING_RUN = 5
    };

    explicit CPURuntimeException(ExceptionCondition condition);
    // With a detail text, shown by `what` after the condition's name.
    CPURuntimeException(ExceptionCondition condition, const std::string& detail);
    CPURuntimeException(const CPURuntimeException&) = default;
    CPURuntimeException& operator=(const CPURuntimeException&) = default;
    ~CPURuntimeException() override;

    ExceptionCondition condition() const { return condition_; }
    const char* what() const noexcept override;

    // "numeric failure", "out-of-bounds access", ...; "unknown condition"
    // for a value outside the enumeration.
    static const char* conditionText(ExceptionCondition condition);

private:
    ExceptionCondition condition_;
    std::string text_;
};

std::ostream& operator<<(std::ostream& os, const ExceptionBase& e);

} // namespace QEL

// Throw helpers: the exception records the throwing file and line.
#define QEL_THROW(ExceptionType, text) throw ExceptionType(__FILE__, __LINE__, text)
#define QEL_THROW_INTERNAL(text) QEL_THROW(::QEL::InternalException, text)
#define QEL_THROW_PARAMETER(text) QEL_THROW(::QEL::ParameterException, text)
#define QEL_THROW_RESOURCE(text) \
    throw ::QEL::ResourceException(__FILE__, static_cast<unsigned int>(__LINE__), text)

// Broken precondition: InternalException "Enforce <condition as written>".
#define QEL_ENFORCE(cond)                                  \
    do {                                                   \
        if (!(cond)) QEL_THROW_INTERNAL("Enforce " #cond); \
    } while (0)

// Broken precondition whose text is the bare condition ("a.size() == n").
#define QEL_CHECK(cond)                         \
    do {                                        \
        if (!(cond)) QEL_THROW_INTERNAL(#cond); \
    } while (0)

// Index check: InternalException "Range error: <condition>".
#define QEL_RANGE_CHECK(cond)                                   \
    do {                                                        \
        if (!(cond)) QEL_THROW_INTERNAL("Range error: " #cond); \
    } while (0)

// InternalException "Not implemented: <text>".
#define QEL_NOT_IMPLEMENTED(text) QEL_THROW_INTERNAL(std::string("Not implemented: ") + (text))
