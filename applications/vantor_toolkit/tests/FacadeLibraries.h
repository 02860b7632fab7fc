// The libraries the program's facade stands on, started once per test
// process as the program starts them, with an offscreen context standing
// for the image view's. A test executable registers it once:
//   const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new FacadeLibraries);
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dravel/Library.h"
#include "lumetra/Library.h"
#include "lumetra/yol/YOLClient.h"
#include "nimbra_filters/Library.h"
#include "qel_core/YOLGetAddress.h"
#include "qel_ogl/Context.h"
#include "qel_ogl/Library.h"
#include "tansic/Library.h"
#include "yol/YOL.h"

class FacadeLibraries : public ::testing::Environment {
public:
    void SetUp() override {
        using namespace QEL;
        yol_ = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        ASSERT_EQ(YOL_T_NMT::InitializeClient(yol_), 1);
        SetYOLGetAddressProc(yol_);
        context = std::make_unique<OGL::ContextOffscreen>();
        context->makeCurrent();
        OGL::Library::initializeExtensionator(context.get());
        Dravel::Library::initialize();
        Tansic::Library::initialize();
        Lumetra::Library::initialize(context.get(), VideoMemory::Configuration());
        NimbraFilters::Library::initialize();
    }
    void TearDown() override {
        using namespace QEL;
        context->makeCurrent();
        NimbraFilters::Library::terminate();
        Lumetra::Library::terminate();
        while (Tansic::Library::isInitialized()) Tansic::Library::terminate();
        Dravel::Library::terminate();
        OGL::Library::terminateExtensionator();
        YOL_T_NMT::TerminateClient();
        SetYOLGetAddressProc(nullptr);
        YOLShutdown();
        context.reset();
    }
    static inline std::unique_ptr<QEL::OGL::ContextOffscreen> context; // stands for the image view's context

private:
    QEL::YOLGetAddressProc yol_ = nullptr;
};
