#include "qel_core/Exceptions.h"

#include <ostream>

namespace QEL {

ExceptionBase::~ExceptionBase() = default;

const char* ExceptionBase::what() const noexcept {
    return "QEL::ExceptionBase";
}

void ExceptionBase::write(std::ostream& os) const {
    os << what();
}

LogicalException::LogicalException()
    : line_(0) {}

LogicalException::LogicalException(const char* file, int line, const char* message)
    : file_(file ? file : ""), line_(line), message_(message ? message : "") {}

LogicalException::LogicalException(const char* file, int line, const std::string& message)
    : file_(file ? file : ""), line_(line), message_(message) {}

LogicalException::~LogicalException() = default;

const char* LogicalException::what() const noexcept {
    return message_.c_str();
}

const char* LogicalException::kind() const {
    return "QEL::LogicalException";
}

void LogicalException::write(std::ostream& os) const {
    os << kind() << " in " << file_ << '(' << line_ << "): " << message_;
}

InternalException::~InternalException() = default;
const char* InternalException::what() const noexcept {
    return LogicalException::what();
}
const char* InternalException::kind() const {
    return "QEL::InternalException";
}

ParameterException::~ParameterException() = default;
const char* ParameterException::what() const noexcept {
    return LogicalException::what();
}
const char* ParameterException::kind() const {
    return "QEL::ParameterException";
}

ResourceException::ResourceException(const char* file, unsigned int line, const char* message)
    : file_(file ? file : ""), line_(line), message_(message ? message : "") {}

ResourceException::ResourceException(const char* file, unsigned int line, const std::string& message)
    : file_(file ? file : ""), line_(line), message_(message) {}

ResourceException::~ResourceException() = default;

const char* ResourceException::what() const noexcept {
    return message_.c_str();
}

void ResourceException::write(std::ostream& os) const {
    os << "QEL::ResourceException in " << file_ << '(' << line_ << "): " << message_;
}

CPURuntimeException::CPURuntimeException(ExceptionCondition condition)
    : condition_(condition), text_(std::string("CPU runtime: ") + conditionText(condition)) {}

CPURuntimeException::CPURuntimeException(ExceptionCondition condition, const std::string& detail)
    : condition_(condition), text_(std::string("CPU runtime: ") + conditionText(condition) + ": " + detail) {}

CPURuntimeException::~CPURuntimeException() = default;

const char* CPURuntimeException::what() const noexcept {
    return text_.c_str();
}

const char* CPURuntimeException::conditionText(ExceptionCondition condition) {
    switch (condition) {
    case NUMERIC_FAILURE:
        return "numeric failure";
    case OUT_OF_BOUNDS_ACCESS:
        return "out-of-bounds access";
    case IMAGE_DEPTH_MISMATCH:
        return "image depth mismatch";
    case REGION_REQUEST_TOO_LARGE:
        return "region request too large";
    case EARLY_TERMINATION_REQUESTED:
        return "early termination requested";
    case ERROR_ABORTING_RUN:
        return "error aborting the run";
    }
    return "unknown condition";
}

std::ostream& operator<<(std::ostream& os, const ExceptionBase& e) {
    e.write(os);
    return os;
}

} // namespace QEL
