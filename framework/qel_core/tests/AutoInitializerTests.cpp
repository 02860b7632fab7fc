#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "qel_core/AutoInitializer.h"

namespace {

// Fake libraries counting their starts and stops, in the shapes the real ones
// have: no start arguments, arguments with defaults, and a stop that throws.
struct Counts {
    int starts = 0;
    int stops = 0;
    bool up = false;
};

struct PlainLibrary {
    static inline Counts c;
    static bool isInitialized() { return c.up; }
    static void initialize() {
        ++c.starts;
        c.up = true;
    }
    static void terminate() {
        ++c.stops;
        c.up = false;
    }
};

struct LibraryWithArguments {
    static inline Counts c;
    static inline std::string lastName;
    static bool isInitialized() { return c.up; }
    static void initialize(const char* name = "default", int = 0) {
        lastName = name;
        ++c.starts;
        c.up = true;
    }
    static void terminate() {
        ++c.stops;
        c.up = false;
    }
};

struct LibraryWithThrowingStop {
    static inline Counts c;
    static bool isInitialized() { return c.up; }
    static void initialize() {
        ++c.starts;
        c.up = true;
    }
    static void terminate() {
        ++c.stops;
        c.up = false;
        throw std::runtime_error("stop failed");
    }
};

template <class L>
class AutoInitializerOf : public ::testing::Test {
protected:
    void SetUp() override { L::c = Counts{}; }
    void TearDown() override { L::c = Counts{}; }
    static Counts& counts() { return L::c; }
};

using Libraries = ::testing::Types<PlainLibrary, LibraryWithArguments, LibraryWithThrowingStop>;
TYPED_TEST_SUITE(AutoInitializerOf, Libraries);

TYPED_TEST(AutoInitializerOf, StopsOnlyWhatItStartedAndDidNotRelease) {
    using Starter = QEL::BasicAutoInitializer<TypeParam>;
    Counts& c = this->counts();
    {
        Starter outer;
        EXPECT_TRUE(outer.startedLibrary());
        EXPECT_EQ(c.starts, 1);
        {
            Starter inner; // finds it running: did not start it, must not stop it
            EXPECT_FALSE(inner.startedLibrary());
        }
        EXPECT_EQ(c.starts, 1);
        EXPECT_EQ(c.stops, 0);
        EXPECT_TRUE(c.up);
    }
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(c.up);

    {
        Starter kept;
        kept.release();
    }
    EXPECT_EQ(c.starts, 2);
    EXPECT_EQ(c.stops, 1);
    EXPECT_TRUE(c.up);

    // Started by someone else: outlives this object.
    {
        Starter bystander;
        EXPECT_FALSE(bystander.startedLibrary());
    }
    EXPECT_EQ(c.stops, 1);

    // Stopped behind its back: nothing left to stop.
    c.up = false;
    {
        Starter s;
        c.up = false;
    }
    EXPECT_EQ(c.starts, 3);
    EXPECT_EQ(c.stops, 1);
}

TEST(AutoInitializer, PassesItsArgumentsToTheStart) {
    LibraryWithArguments::c = Counts{};
    {
        QEL::BasicAutoInitializer<LibraryWithArguments> s("given", 7);
        EXPECT_EQ(LibraryWithArguments::lastName, "given");
    }
    QEL::BasicAutoInitializer<LibraryWithArguments> d;
    EXPECT_EQ(LibraryWithArguments::lastName, "default");
}

struct FailingStart {
    static inline int stops = 0;
    static bool isInitialized() { return false; }
    static void initialize() { throw std::runtime_error("refused"); }
    static void terminate() { ++stops; }
};

TEST(AutoInitializer, AFailedStartPassesOnAndStopsNothing) {
    EXPECT_THROW(QEL::BasicAutoInitializer<FailingStart>{}, std::runtime_error);
    EXPECT_EQ(FailingStart::stops, 0);
}

} // namespace
