// Shared helpers of the qel_ogl tests: a current headless context and the
// exception types the library throws.
#pragma once

#include "qel_ogl/Context.h"
#include "qel_ogl/GL.h"
#include "qel_ogl/Library.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qel_core/Exceptions.h"
#include "qel_core/tests/ExpectThrowWith.h"

namespace ogltest {
using InternalEx = QEL::InternalException;
using ParameterEx = QEL::ParameterException;
using ResourceEx = QEL::ResourceException;
} // namespace ogltest

namespace ogltest {

using qeltest::expectThrowWith;

// A headless context made current, with the library started on it.
class HeadlessGL : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<QEL::OGL::ContextOffscreen>();
        context_->makeCurrent();
        QEL::OGL::Library::initializeExtensionator(context_.get());
    }
    void TearDown() override {
        if (QEL::OGL::Library::isExtensionatorInitialized())
            QEL::OGL::Library::terminateExtensionator();
        context_.reset();
    }
    QEL::OGL::Context& context() { return *context_; }

    std::unique_ptr<QEL::OGL::ContextOffscreen> context_;
};

} // namespace ogltest
