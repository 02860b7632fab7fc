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

namespace ogltest {
using InternalEx = QEL::InternalException;
using ParameterEx = QEL::ParameterException;
using ResourceEx = QEL::ResourceException;
} // namespace ogltest

namespace ogltest {

// Runs `f`, expects an exception of type E whose text contains `text`.
template <typename E, typename F>
void expectThrowWith(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected one containing \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << "message: " << e.what();
    }
}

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
