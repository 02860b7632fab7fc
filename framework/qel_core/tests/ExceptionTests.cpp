#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "qel_core/Exceptions.h"

using namespace QEL;

namespace {

TEST(Exceptions, TextsAndFamily) {
    InternalException internal("Node.cpp", 12, "Enforce pOutput != NULL");
    ParameterException parameter("Source.cpp", 7, "Invalid pixel format.");
    ResourceException resource("Library.cpp", 99u, "framebuffer objects missing");
    EXPECT_STREQ(internal.what(), "Enforce pOutput != NULL");
    EXPECT_STREQ(parameter.what(), "Invalid pixel format.");
    EXPECT_STREQ(resource.what(), "framebuffer objects missing");
    EXPECT_STREQ(internal.file(), "Node.cpp");
    EXPECT_EQ(internal.line(), 12);
    EXPECT_STREQ(internal.message(), "Enforce pOutput != NULL");

    // Caught through every base of the family, with the same text.
    try {
        throw internal;
    } catch (const LogicalException& e) {
        EXPECT_STREQ(e.what(), "Enforce pOutput != NULL");
    }
    try {
        throw parameter;
    } catch (const ExceptionBase& e) {
        EXPECT_STREQ(e.what(), "Invalid pixel format.");
    }
    try {
        throw resource;
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "framebuffer objects missing");
    }
}

TEST(Exceptions, WriteNamesKindPlaceAndText) {
    struct Case {
        const ExceptionBase& e;
        const char* text;
    };
    InternalException internal("a.cpp", 1, "x");
    ParameterException parameter("b.cpp", 2, "y");
    ResourceException resource("c.cpp", 3u, "z");
    CPURuntimeException cpu(CPURuntimeException::REGION_REQUEST_TOO_LARGE);
    const Case cases[] = {
        {internal, "QEL::InternalException in a.cpp(1): x"},
        {parameter, "QEL::ParameterException in b.cpp(2): y"},
        {resource, "QEL::ResourceException in c.cpp(3): z"},
        {cpu, "CPU runtime: region request too large"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << c.e;
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST(Exceptions, TextsOutliveTheThrowSite) {
    // The exception keeps its own copy: a temporary text may go away.
    auto make = [] {
        std::string text = "Not implemented: " + std::string("pixelFormat in CPU2GPU::internaProcess()");
        std::string file = "built/at/run/time.cpp";
        return InternalException(file.c_str(), 3, text.c_str());
    };
    InternalException e = make();
    EXPECT_STREQ(e.what(), "Not implemented: pixelFormat in CPU2GPU::internaProcess()");
    EXPECT_STREQ(e.file(), "built/at/run/time.cpp");
}

TEST(Exceptions, CopiesKeepEverything) {
    CPURuntimeException cpu(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "user abort");
    CPURuntimeException copy(cpu);
    EXPECT_EQ(copy.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);
    EXPECT_STREQ(copy.what(), "CPU runtime: early termination requested: user abort");
    CPURuntimeException assigned(CPURuntimeException::NUMERIC_FAILURE);
    assigned = cpu;
    EXPECT_EQ(assigned.condition(), CPURuntimeException::EARLY_TERMINATION_REQUESTED);

    ResourceException resource("GL.cpp", 42u, "no FBO");
    ResourceException rcopy(resource);
    EXPECT_STREQ(rcopy.file(), "GL.cpp");
    EXPECT_EQ(rcopy.line(), 42u);
    EXPECT_STREQ(rcopy.message(), "no FBO");

    InternalException internal("x.cpp", 5, "t");
    InternalException icopy = internal;
    EXPECT_STREQ(icopy.file(), "x.cpp");
    EXPECT_EQ(icopy.line(), 5);
    EXPECT_STREQ(icopy.what(), "t");
}

TEST(Exceptions, ConditionValues) {
    EXPECT_EQ(int(CPURuntimeException::NUMERIC_FAILURE), 0);
    EXPECT_EQ(int(CPURuntimeException::OUT_OF_BOUNDS_ACCESS), 1);
    EXPECT_EQ(int(CPURuntimeException::IMAGE_DEPTH_MISMATCH), 2);
    EXPECT_EQ(int(CPURuntimeException::REGION_REQUEST_TOO_LARGE), 3);
    EXPECT_EQ(int(CPURuntimeException::EARLY_TERMINATION_REQUESTED), 4);
    EXPECT_EQ(int(CPURuntimeException::ERROR_ABORTING_RUN), 5);
    EXPECT_STREQ(CPURuntimeException::conditionText(CPURuntimeException::ExceptionCondition(9)),
                 "unknown condition");
}

TEST(Exceptions, DefaultConstructedLogicalExceptionsHaveEmptyTexts) {
    ParameterException p;
    LogicalException l;
    EXPECT_STREQ(p.what(), "");
    EXPECT_STREQ(l.file(), "");
    EXPECT_EQ(l.line(), 0);
    EXPECT_STREQ(ExceptionBase().what(), "QEL::ExceptionBase");
}

int* nullPointer() {
    return nullptr;
}

TEST(Exceptions, Macros) {
    int* pImageSink_ = nullPointer();
    try {
        QEL_ENFORCE(pImageSink_ != NULL);
        FAIL();
    } catch (const InternalException& e) {
        EXPECT_STREQ(e.what(), "Enforce pImageSink_ != NULL");
        EXPECT_NE(std::string(e.file()).find("ExceptionTests.cpp"), std::string::npos);
        EXPECT_GT(e.line(), 0);
    }
    const unsigned iImageInput = 3, count = 2;
    try {
        QEL_RANGE_CHECK(iImageInput < count);
        FAIL();
    } catch (const InternalException& e) {
        EXPECT_STREQ(e.what(), "Range error: iImageInput < count");
    }
    try {
        QEL_CHECK(iImageInput == count);
        FAIL();
    } catch (const InternalException& e) {
        EXPECT_STREQ(e.what(), "iImageInput == count");
    }
    EXPECT_THROW(QEL_THROW_PARAMETER("Invalid output precision hint."), ParameterException);
    EXPECT_THROW(QEL_THROW_RESOURCE("missing"), ResourceException);
    try {
        QEL_NOT_IMPLEMENTED("pixelFormat in GPU2CPU::internalProcess()");
    } catch (const InternalException& e) {
        EXPECT_STREQ(e.what(), "Not implemented: pixelFormat in GPU2CPU::internalProcess()");
    }
    // A condition that holds throws nothing.
    EXPECT_NO_THROW(QEL_ENFORCE(count == 2));
}

} // namespace
