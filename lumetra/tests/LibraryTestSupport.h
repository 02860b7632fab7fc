// What a host does before lumetra can start: YOL started and its procedure
// handed to qel_core (the program's own client connection included), a
// current headless context with the OpenGL wrapper started, dravel started.
#pragma once

#include "dravel/Library.h"
#include "dravel/Node.h"
#include "dravel/NodeLibrarian.h"
#include "lumetra/Library.h"
#include "lumetra/yol/YOLClient.h"
#include "pellor/ShaderManagerOGL.h"
#include "pellor/TexturePool.h"
#include "qel_core/Exceptions.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Library.h"
#include "yol/YOL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace libtest {

inline bool yolClientConnected() {
    return YOL_T_NMT::GetAddress("YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded") != nullptr;
}

// Runs `f`, expects exception E whose message() is exactly `text`.
template <typename E, typename F>
void expectThrowMessage(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.message()), text);
    }
}

class LibraryHost : public ::testing::Test {
protected:
    void SetUp() override {
        yol_ = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        ASSERT_EQ(YOL_T_NMT::InitializeClient(yol_), 1); // the program's connection
        QEL::SetYOLGetAddressProc(yol_);
        context_ = std::make_unique<QEL::OGL::ContextOffscreen>();
        context_->makeCurrent();
        QEL::OGL::Library::initializeExtensionator(context_.get());
        QEL::Dravel::Library::initialize();
    }
    void TearDown() override {
        if (QEL::Lumetra::Library::isInitialized())
            QEL::Lumetra::Library::terminate();
        QEL::Dravel::Library::terminate();
        if (QEL::OGL::Library::isExtensionatorInitialized())
            QEL::OGL::Library::terminateExtensionator();
        // Lumetra must have left exactly the program's connection.
        EXPECT_TRUE(yolClientConnected());
        YOL_T_NMT::TerminateClient();
        EXPECT_FALSE(yolClientConnected());
        QEL::SetYOLGetAddressProc(nullptr);
        YOLShutdown();
        context_.reset();
    }

    // Nothing of a start is left behind: no pool, no shader manager, no
    // registration, no extra client connection.
    void expectNothingLeft() {
        EXPECT_FALSE(QEL::Lumetra::Library::isInitialized());
        EXPECT_EQ(QEL::TexturePool::Instance(), nullptr);
        EXPECT_EQ(QEL::ShaderManagerOGL::Instance(), nullptr);
        EXPECT_EQ(QEL::Dravel::NodeLibrarian::Instance().size(), 0u);
        YOL_T_NMT::TerminateClient();
        EXPECT_FALSE(yolClientConnected()) << "a failed start left its client connection";
        YOL_T_NMT::InitializeClient(yol_);
    }

    YOLGetAddressProc yol_ = nullptr;
    std::unique_ptr<QEL::OGL::ContextOffscreen> context_;
};

} // namespace libtest
