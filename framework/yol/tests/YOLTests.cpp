// YOL through its get-address procedure only, as its clients see it.
#include "yol/YOL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The cast from the untyped lookup result is unchecked, so P has to be the type that the string in
// type names. A wrong name gives null here, and a P that doesn't fit its string would compile and
// fail only when called.
template <typename P>
P lookup(YOLGetAddressProc get, const char* iface, const char* selector, const char* type) {
    return reinterpret_cast<P>(get(iface, selector, type));
}

// Each test built on this fixture runs between one start and one shutdown of its own. Tests that
// count starts, or that need a fatal callback, use plain TEST so that this start doesn't get in
// their way.
class YOL : public ::testing::Test {
protected:
    void SetUp() override {
        // The seventh argument is the fatal callback, left null here. The death test further down
        // passes a real one.
        get = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to call
        // through a null get.
        ASSERT_NE(get, nullptr);
        alloc = lookup<YOLMemAllocProc>(get, "YOLMemoryInterface", "Alloc", "YOLMemAllocProc");
        realloc = lookup<YOLMemReallocProc>(get, "YOLMemoryInterface", "Realloc", "YOLMemReallocProc");
        free = lookup<YOLMemFreeProc>(get, "YOLMemoryInterface", "Free", "YOLMemFreeProc");
        blockSize = lookup<YOLMemGetBlockSizeProc>(get, "YOLMemoryInterface", "GetBlockSize", "YOLMemGetBlockSizeProc");
        newAtom = lookup<YOLNewStringAtomProc>(get, "YOLStringInterface", "NewStringAtom", "YOLNewStringAtomProc");
        deleteAtom = lookup<YOLDeleteStringAtomProc>(get, "YOLStringInterface", "DeleteStringAtom",
                                                     "YOLDeleteStringAtomProc");
        cstr = lookup<YOLGetCStringProc>(get, "YOLStringInterface", "GetCString", "YOLGetCStringProc");
        // The selector AddRef also exists in the error and container interfaces. The interface
        // name and the type name pick the right one.
        atomAddRef = lookup<YOLAddRefStringAtomProc>(get, "YOLStringInterface", "AddRef", "YOLAddRefStringAtomProc");
        newError = lookup<YOLNewErrorProc>(get, "YOLErrorInterface", "NewError", "YOLNewErrorProc");
        coreError = lookup<YOLGetCoreErrorProc>(get, "YOLErrorInterface", "GetCoreError", "YOLGetCoreErrorProc");
        errAddRef = lookup<YOLErrorAddRefProcV2>(get, "YOLErrorInterface", "AddRef", "YOLErrorAddRefProcV2");
        errRelease = lookup<YOLErrorReleaseProc>(get, "YOLErrorInterface", "Release", "YOLErrorReleaseProc");
        errMessage = lookup<YOLErrorGetMessageProc>(get, "YOLErrorInterface", "GetErrorMessage",
                                                    "YOLErrorGetMessageProc");
        errComponent = lookup<YOLErrorGetComponentProc>(get, "YOLErrorInterface", "GetComponent",
                                                        "YOLErrorGetComponentProc");
        errID = lookup<YOLErrorGetIDProc>(get, "YOLErrorInterface", "GetID", "YOLErrorGetIDProc");
        errInfo = lookup<YOLGetErrorInfoProc>(get, "YOLErrorInterface", "GetErrorInfo", "YOLGetErrorInfoProc");
    }
    // This balances the start in SetUp. Without it the start count would carry over, and the
    // nesting test, which expects its last shutdown to return 0, would fail if it ran later.
    void TearDown() override { YOLShutdown(); }

    // The text is copied into a std::string, so the result stays usable after the error is
    // released. It needs a non-null C string, which holds even for an error made with null texts,
    // because those read back as "".
    std::string message(YOLErrorRef e) { return cstr(errMessage(e)); }
    std::string component(YOLErrorRef e) { return cstr(errComponent(e)); }
    // Container procedures are looked up inside the tests that use them instead of in SetUp. The
    // caller gives P explicitly, since it can't be deduced from the two strings.
    template <typename P>
    P container(const char* selector, const char* type) {
        return lookup<P>(get, "YOLContainerInterface", selector, type);
    }

    // Only this pointer has an initial value. The procedure pointers below are indeterminate until
    // SetUp fills them, so they can't be used in a constructor or before SetUp.
    YOLGetAddressProc get = nullptr;
    YOLMemAllocProc alloc;
    // Inside the fixture's tests, realloc and free mean these members, which hide the C library
    // functions of the same names. A block from alloc therefore goes back to the procedure that
    // belongs to it.
    YOLMemReallocProc realloc;
    YOLMemFreeProc free;
    YOLMemGetBlockSizeProc blockSize;
    YOLNewStringAtomProc newAtom;
    YOLDeleteStringAtomProc deleteAtom;
    YOLGetCStringProc cstr;
    YOLAddRefStringAtomProc atomAddRef;
    YOLNewErrorProc newError;
    YOLGetCoreErrorProc coreError;
    // The type name carries a version suffix that the selector AddRef lacks. The lookup string
    // must include it, as the type name is part of the match.
    YOLErrorAddRefProcV2 errAddRef;
    YOLErrorReleaseProc errRelease;
    YOLErrorGetMessageProc errMessage;
    YOLErrorGetComponentProc errComponent;
    YOLErrorGetIDProc errID;
    YOLGetErrorInfoProc errInfo;
};

// One row holds the three arguments of a lookup in the order get takes them, so a loop can pass
// the fields straight through.
struct Name {
    const char *iface, *selector, *type;
};

// Every procedure a client connects with, by its three names.
const Name kProcedures[] = {
    {"YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress"},
    {"YOL", "YOLReportError", "YOLReportError"},
    {"YOL", "YOLUnregisterInterface", "YOLUnregisterInterface"},
    {"YOL", "YOLGetUnregisterCountAddr", "YOLGetUnregisterCountAddr"},
    {"YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded"},
    {"YOLMemoryInterface", "Alloc", "YOLMemAllocProc"},
    {"YOLMemoryInterface", "Realloc", "YOLMemReallocProc"},
    {"YOLMemoryInterface", "Free", "YOLMemFreeProc"},
    {"YOLMemoryInterface", "GetBlockSize", "YOLMemGetBlockSizeProc"},
    {"YOLErrorInterface", "NewError", "YOLNewErrorProc"},
    {"YOLErrorInterface", "GetCoreError", "YOLGetCoreErrorProc"},
    {"YOLErrorInterface", "AddRef", "YOLErrorAddRefProcV2"},
    {"YOLErrorInterface", "Release", "YOLErrorReleaseProc"},
    {"YOLErrorInterface", "GetErrorMessage", "YOLErrorGetMessageProc"},
    {"YOLErrorInterface", "GetComponent", "YOLErrorGetComponentProc"},
    {"YOLErrorInterface", "GetID", "YOLErrorGetIDProc"},
    {"YOLErrorInterface", "GetErrorInfo", "YOLGetErrorInfoProc"},
    {"YOLStringInterface", "NewStringAtom", "YOLNewStringAtomProc"},
    {"YOLStringInterface", "DeleteStringAtom", "YOLDeleteStringAtomProc"},
    {"YOLStringInterface", "GetCString", "YOLGetCStringProc"},
    {"YOLStringInterface", "AddRef", "YOLAddRefStringAtomProc"},
    {"YOLContainerInterface", "NewFullContainer", "YOLNewFullContainerV5Proc"},
    {"YOLContainerInterface", "NewContainer", "YOLNewContainerV2Proc"},
    {"YOLContainerInterface", "CloneContainer", "YOLCloneContainerProc"},
    {"YOLContainerInterface", "AddRef", "YOLAddRefContainerV2Proc"},
    {"YOLContainerInterface", "Release", "YOLReleaseContainerProc"},
    {"YOLContainerInterface", "DecrementWithoutDelete", "YOLDecrementWithoutDeleteProc"},
    {"YOLContainerInterface", "DeleteUnownedContainer", "YOLDeleteUnownedContainerProc"},
    {"YOLContainerInterface", "RegisterInterface", "YOLRegisterInterfaceV2Proc"},
    {"YOLContainerInterface", "RegisterInstance", "YOLRegisterInstanceV2Proc"},
    {"YOLContainerInterface", "GetMethod", "YOLGetMethodV3Proc"},
    {"YOLContainerInterface", "GetParentMethod", "YOLGetParentMethodV2Proc"},
    {"YOLContainerInterface", "GetInstance", "YOLGetInstanceProc"},
    {"YOLContainerInterface", "NGetInstance", "YOLNGetInstanceProc"},
    {"YOLContainerInterface", "GetSignature", "YOLGetSignatureProc"},
    {"YOLContainerInterface", "DebugGetRefCountAddr", "YOLGetRefCountAddrProc"},
    {"YOLContainerInterface", "GetOffsetToPrimaryInstance", "YOLGetOffsetToPrimaryInstProc"},
};

// Each row is asked for three times: as listed, with a wrong type name, and with a wrong interface
// name. Only the first may answer, which shows that the selector alone never decides a lookup.
TEST_F(YOL, AnswersEveryProcedureByItsThreeNamesOnly) {
    for (const Name& n : kProcedures) {
        EXPECT_NE(get(n.iface, n.selector, n.type), nullptr) << n.iface << " " << n.selector;
        // A client that expects another procedure type gets null instead of a pointer it would
        // call with the wrong signature.
        EXPECT_EQ(get(n.iface, n.selector, "WrongProc"), nullptr) << n.selector;
        EXPECT_EQ(get("OtherInterface", n.selector, n.type), nullptr) << n.selector;
    }
    // A null interface name is a plain miss that returns null, even though the selector and type
    // are valid.
    EXPECT_EQ(get(nullptr, "Alloc", "YOLMemAllocProc"), nullptr);
    // In the "YOL" interface the type string repeats the selector without a Proc ending, although
    // the C++ type is YOLIsMultiThreadedProc.
    auto multi = lookup<YOLIsMultiThreadedProc>(get, "YOL", "YOLIsMultiThreaded", "YOLIsMultiThreaded");
    EXPECT_EQ(multi(), 1);
}

// The start count goes 1, 2, then 1, 0 on the shutdowns, and YOLShutdown returns what is left. The
// fixture can't be used, because its own start would keep the count one higher and the lookups
// alive.
TEST(YOLStart, StartsNestAndTheLastShutdownStopsTheLookups) {
    YOLGetAddressProc get = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
    // A nested start hands back the same lookup function, even though its last argument is 2
    // instead of 1.
    EXPECT_EQ(YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 2), get);
    EXPECT_EQ(YOLShutdown(), 1);
    EXPECT_NE(get("YOLMemoryInterface", "Alloc", "YOLMemAllocProc"), nullptr);
    EXPECT_EQ(YOLShutdown(), 0);
    // The function pointer obtained earlier can still be called after the last shutdown. It just
    // answers null for a name that resolved two lines before.
    EXPECT_EQ(get("YOLMemoryInterface", "Alloc", "YOLMemAllocProc"), nullptr);
    EXPECT_EQ(YOLShutdown(), 0); // one too many does no harm
    // A new start answers again.
    EXPECT_NE(YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1)("YOLMemoryInterface", "Alloc", "YOLMemAllocProc"), nullptr);
    // This pairs with the start inside the expression above and brings the count back to 0 for the
    // tests that follow.
    EXPECT_EQ(YOLShutdown(), 0);
}

TEST_F(YOL, MemoryBlocksKnowTheirSizeAndKeepContentsOnRealloc) {
    char* block = static_cast<char*>(alloc(10));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(blockSize(block), 10u);
    // Nine letters and the terminator fill the 10 bytes exactly. The string comparison after the
    // realloc therefore also depends on the last old byte having been carried over.
    std::memcpy(block, "abcdefghi", 10);
    // The result replaces the old pointer because the block may have moved. The size reported next
    // is the new request, 1000, not the old 10.
    block = static_cast<char*>(realloc(block, 1000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(blockSize(block), 1000u);
    EXPECT_STREQ(block, "abcdefghi");
    free(block);
    // With a null block, realloc acts as a plain allocation, and the result is freed like any
    // other block.
    void* fresh = realloc(nullptr, 3);
    EXPECT_EQ(blockSize(fresh), 3u);
    free(fresh);
    free(nullptr);
    EXPECT_EQ(blockSize(nullptr), 0u);
    // A request for 0 bytes still gives a real block that has to be freed. Its size reads 0, the
    // same as for null, so the size can't tell the two apart.
    void* empty = alloc(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(blockSize(empty), 0u);
    free(empty);
}

TEST_F(YOL, EqualTextsShareOneCountedAtom) {
    // Going through a std::string gives the first call a different address from the literal in the
    // second. Equal atoms must then come from comparing the text, not the pointers.
    std::string text = "signature";
    YOLStringAtomRef a = newAtom(text.c_str());
    YOLStringAtomRef b = newAtom("signature");
    EXPECT_EQ(a, b);
    EXPECT_EQ(cstr(a), cstr(b));
    EXPECT_STREQ(cstr(a), "signature");
    YOLStringAtomRef other = newAtom("other");
    EXPECT_NE(other, a);
    deleteAtom(other);
    // Since a and b are the same atom, it doesn't matter which name is passed. The count drops
    // from 2 to 1.
    deleteAtom(a); // one of the two references
    EXPECT_STREQ(cstr(b), "signature"); // the other keeps it
    // AddRef returns the atom it was given and raises the count from 1 back to 2, which is why two
    // deletes follow.
    EXPECT_EQ(atomAddRef(b), b);
    deleteAtom(b);
    deleteAtom(b);
    // Null text gives a null atom, and a null atom reads back as null. Empty text is different: it
    // makes a real atom that reads as "" and must be deleted.
    EXPECT_EQ(newAtom(nullptr), nullptr);
    EXPECT_EQ(cstr(nullptr), nullptr);
    YOLStringAtomRef empty = newAtom("");
    EXPECT_STREQ(cstr(empty), "");
    deleteAtom(empty);
}

TEST_F(YOL, ErrorsCarryMessageComponentAndNumbers) {
    // The three numbers are the error ID followed by two info values. Their being all different
    // lets the checks below catch a swapped order.
    YOLErrorRef e = newError("Missing Interface", "YOL", 7, 8, 9);
    EXPECT_EQ(message(e), "Missing Interface");
    EXPECT_EQ(component(e), "YOL");
    EXPECT_EQ(errID(e), 7);
    int32_t id = 0, i1 = 0, i2 = 0;
    // The call returns a status of its own, null for success, and delivers the numbers through the
    // pointers. The variables start at 0, so 7, 8 and 9 prove that all three were written.
    EXPECT_EQ(errInfo(e, &id, &i1, &i2), nullptr);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(i1, 8);
    EXPECT_EQ(i2, 9);
    // The error now has two references. The first release leaves it readable and the second one
    // ends it.
    EXPECT_EQ(errAddRef(e), e);
    errRelease(e);
    EXPECT_EQ(message(e), "Missing Interface"); // one reference left
    errRelease(e);

    // Null message and component are accepted and read back as empty strings, not as null, so the
    // text helpers can be used on any such error.
    YOLErrorRef empty = newError(nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(message(empty), "");
    EXPECT_EQ(component(empty), "");
    errRelease(empty);
}

TEST_F(YOL, CoreErrorsAreUnknownAndOutOfMemory) {
    // The argument selects a core error, and the error's ID equals it. Only 0 and 1 exist: 2 and
    // -1 give null.
    YOLErrorRef unknown = coreError(0);
    YOLErrorRef oom = coreError(1);
    ASSERT_NE(unknown, nullptr);
    ASSERT_NE(oom, nullptr);
    EXPECT_EQ(component(oom), "QTV");
    EXPECT_EQ(errID(oom), 1);
    EXPECT_EQ(errID(unknown), 0);
    EXPECT_EQ(coreError(2), nullptr);
    EXPECT_EQ(coreError(-1), nullptr);
    // Core errors survive any number of releases.
    for (int i = 0; i < 3; ++i)
        errRelease(coreError(1));
    // After three rounds of fetching and releasing, the core error can still be fetched and keeps
    // its ID. An ordinary error is dead once its last reference is released, and another release
    // is fatal.
    EXPECT_EQ(errID(coreError(1)), 1);
}

TEST_F(YOL, ContainersFindMethodsThroughTheirInstancesSignature) {
    auto newContainer = container<YOLNewContainerV2Proc>("NewContainer", "YOLNewContainerV2Proc");
    auto registerInterface = container<YOLRegisterInterfaceV2Proc>("RegisterInterface", "YOLRegisterInterfaceV2Proc");
    auto registerInstance = container<YOLRegisterInstanceV2Proc>("RegisterInstance", "YOLRegisterInstanceV2Proc");
    auto getMethod = container<YOLGetMethodV3Proc>("GetMethod", "YOLGetMethodV3Proc");
    auto getParentMethod = container<YOLGetParentMethodV2Proc>("GetParentMethod", "YOLGetParentMethodV2Proc");
    auto nGetInstance = container<YOLNGetInstanceProc>("NGetInstance", "YOLNGetInstanceProc");
    auto getInstance = container<YOLGetInstanceProc>("GetInstance", "YOLGetInstanceProc");
    auto getSignature = container<YOLGetSignatureProc>("GetSignature", "YOLGetSignatureProc");
    auto offset = container<YOLGetOffsetToPrimaryInstProc>("GetOffsetToPrimaryInstance", "YOLGetOffsetToPrimaryInstProc");
    auto release = container<YOLReleaseContainerProc>("Release", "YOLReleaseContainerProc");

    YOLStringAtomRef base = newAtom("BaseStream");
    YOLStringAtomRef derived = newAtom("FileStream");
    // Only the addresses of these two variables matter. They are registered as procedures and
    // compared afterwards, but never called.
    int readProc = 0, parentReadProc = 0;
    YOLMethodEntry methods[] = {{"Read", "YOLSimpleStreamReadProc", &readProc}};
    // Both tables use the same selector and type, so the pointer that comes back tells which
    // signature's table answered.
    YOLMethodEntry parentMethods[] = {{"Read", "YOLSimpleStreamReadProc", &parentReadProc}};
    ASSERT_EQ(registerInterface(base, nullptr, 1, parentMethods), nullptr);
    // The second argument names the parent signature. It links FileStream to BaseStream, the link
    // GetParentMethod follows further down, while BaseStream itself was registered with null for
    // no parent.
    ASSERT_EQ(registerInterface(derived, base, 1, methods), nullptr);

    YOLContainerRef c = nullptr;
    ASSERT_EQ(newContainer(&c), nullptr);
    int data = 42;
    YOLInstanceRef instance = nullptr;
    // The instance ties the signature to the data pointer inside the container. As in the other
    // container calls that create something, the result comes through the first argument and the
    // return value is a status, null on success.
    ASSERT_EQ(registerInstance(&instance, c, derived, &data), nullptr);

    // Layout a client relies on: at the primary instance the data pointer, one
    // word further the signature text, the same pointer as the atom's text.
    char* primary = static_cast<char*>(instance) + offset();
    EXPECT_EQ(*reinterpret_cast<void**>(primary), &data);
    // The pointers are compared, not the characters. Equal texts share one atom, so a client can
    // recognise a signature by its text pointer alone.
    EXPECT_EQ(*reinterpret_cast<const char**>(primary + sizeof(void*)), cstr(derived));
    EXPECT_EQ(getSignature(instance), derived);

    YOLInstanceRef byIndex = nullptr;
    EXPECT_EQ(nGetInstance(&byIndex, c, 0), nullptr);
    EXPECT_EQ(byIndex, instance);
    YOLInstanceRef bySignature = nullptr;
    // The match is on the instance's own signature. Asking the same container for base fails in
    // the cases below, although FileStream has it as parent.
    EXPECT_EQ(getInstance(&bySignature, c, derived), nullptr);
    EXPECT_EQ(bySignature, instance);

    YOLStringAtomRef read = newAtom("Read"), readType = newAtom("YOLSimpleStreamReadProc");
    YOLStringAtomRef seek = newAtom("Seek"), seekType = newAtom("YOLPositionableStreamSeekProc");
    void* proc = nullptr;
    // The last argument says whether a missing method is acceptable. With 0 a miss returns an
    // error, with 1 it returns a null status and a null procedure.
    EXPECT_EQ(getMethod(&proc, instance, read, readType, 0), nullptr);
    EXPECT_EQ(proc, &readProc);
    // The search starts at the parent of the instance's signature. The same selector and type that
    // gave readProc from FileStream now give parentReadProc from BaseStream.
    EXPECT_EQ(getParentMethod(&proc, instance, read, readType, 0), nullptr);
    EXPECT_EQ(proc, &parentReadProc);
    EXPECT_EQ(getMethod(&proc, instance, seek, seekType, 1), nullptr); // optional: absent, no error
    // proc still held parentReadProc before the call, so null shows that a missed optional lookup
    // overwrites the output.
    EXPECT_EQ(proc, nullptr);

    // Errors come back as statuses the caller releases.
    struct Case {
        // The calls run while the array is being initialised, in the order written, so all outputs
        // are already set when the loop starts. The second row shows that a known selector with
        // another method's type is still a miss.
        YOLStatus status;
        const char* message;
    } cases[] = {
        {getMethod(&proc, instance, seek, seekType, 0), "method not found"},
        {getMethod(&proc, instance, read, seekType, 0), "method not found"},
        {nGetInstance(&byIndex, c, 1), "instance index out of range"},
        {nGetInstance(&byIndex, c, -1), "instance index out of range"},
        {getInstance(&bySignature, c, base), "no instance of that signature"},
        {registerInterface(nullptr, nullptr, 0, nullptr), "null argument"},
    };
    for (const Case& k : cases) {
        // A null status has no message to read, so the test has to stop here before the helpers
        // touch it.
        ASSERT_NE(k.status, nullptr) << k.message;
        EXPECT_EQ(message(k.status), k.message);
        EXPECT_EQ(component(k.status), "YOL");
        errRelease(k.status);
    }
    // byIndex pointed to the instance before the two failed index lookups. A failed lookup clears
    // its output instead of leaving the old value.
    EXPECT_EQ(byIndex, nullptr);

    release(c);
    // Each of the six atoms came from one newAtom call and is given back once, after the container
    // that used the signatures has been released.
    for (YOLStringAtomRef a : {base, derived, read, readType, seek, seekType})
        deleteAtom(a);
}

TEST_F(YOL, ContainerReferencesCloneAndUnownedDeletion) {
    auto newFull = container<YOLNewFullContainerV5Proc>("NewFullContainer", "YOLNewFullContainerV5Proc");
    auto clone = container<YOLCloneContainerProc>("CloneContainer", "YOLCloneContainerProc");
    auto addRef = container<YOLAddRefContainerV2Proc>("AddRef", "YOLAddRefContainerV2Proc");
    auto release = container<YOLReleaseContainerProc>("Release", "YOLReleaseContainerProc");
    auto decrement = container<YOLDecrementWithoutDeleteProc>("DecrementWithoutDelete", "YOLDecrementWithoutDeleteProc");
    auto deleteUnowned = container<YOLDeleteUnownedContainerProc>("DeleteUnownedContainer",
                                                                  "YOLDeleteUnownedContainerProc");
    auto refCount = container<YOLGetRefCountAddrProc>("DebugGetRefCountAddr", "YOLGetRefCountAddrProc");
    auto nGetInstance = container<YOLNGetInstanceProc>("NGetInstance", "YOLNGetInstanceProc");
    auto getSignature = container<YOLGetSignatureProc>("GetSignature", "YOLGetSignatureProc");

    YOLStringAtomRef sig = newAtom("Data");
    int data = 0;
    YOLContainerRef c = nullptr;
    YOLInstanceRef instance = nullptr;
    // One call creates the container and registers its first instance, which otherwise takes
    // NewContainer and then RegisterInstance. The caller receives one reference.
    ASSERT_EQ(newFull(&c, sig, &data, &instance), nullptr);
    deleteAtom(sig); // the instance keeps its signature alive
    EXPECT_STREQ(cstr(getSignature(instance)), "Data");
    // The procedure returns the address of the count, so it is dereferenced anew at each check.
    // The count goes 1, 2 after AddRef, and back to 1 after the release.
    EXPECT_EQ(*refCount(c), 1);
    EXPECT_NE(addRef(c), 0);
    EXPECT_EQ(*refCount(c), 2);
    release(c);

    YOLContainerRef copy = nullptr;
    ASSERT_EQ(clone(&copy, c), nullptr);
    YOLInstanceRef copied = nullptr;
    ASSERT_EQ(nGetInstance(&copied, copy, 0), nullptr);
    // The clone has an instance of its own with the same signature atom. Releasing the clone's
    // single reference therefore ends the clone and leaves c usable.
    EXPECT_NE(copied, instance);
    EXPECT_EQ(getSignature(copied), getSignature(instance));
    release(copy);
    EXPECT_EQ(addRef(copy), 0); // gone: a checked reference fails instead of touching freed memory

    EXPECT_EQ(decrement(c), 0); // unowned, still there
    // The count already fell to 0 without deletion, so this call does the deleting that a normal
    // release does on the last reference. The failed AddRef after it confirms that the container
    // is gone.
    deleteUnowned(c);
    EXPECT_EQ(addRef(c), 0);
    EXPECT_EQ(addRef(nullptr), 0);
}

TEST_F(YOL, RegisteredProceduresAnswerUntilUnregistered) {
    auto reg = lookup<YOLRegisterProcAddressProc>(get, "YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress");
    auto unreg = lookup<YOLUnregisterInterfaceProc>(get, "YOL", "YOLUnregisterInterface", "YOLUnregisterInterface");
    // The lookup yields a procedure, and the trailing call runs it at once. counter is thus a
    // pointer to the live count, and reading it again shows later changes.
    auto counter = lookup<YOLGetUnregisterCountAddrProc>(get, "YOL", "YOLGetUnregisterCountAddr",
                                                         "YOLGetUnregisterCountAddr")();
    int a = 0, b = 0, other = 0;
    EXPECT_EQ(reg("CLXInterface2", "NewTransform", "CLX_NewTransformProc2", &a), 1);
    EXPECT_EQ(reg("CLXInterface2", "Release", "CLX_ReleaseProc2", &b), 1);
    EXPECT_EQ(reg("CLXShaderInterface", "Build", "CLX_BuildProc", &other), 1);
    // A null procedure is refused with 0 and leaves no entry, which is why the unregister below
    // removes two entries and not three.
    EXPECT_EQ(reg("CLXInterface2", "Broken", "CLX_BrokenProc2", nullptr), 0);
    EXPECT_EQ(get("CLXInterface2", "NewTransform", "CLX_NewTransformProc2"), &a);

    int32_t before = *counter;
    EXPECT_NE(before, 0);
    EXPECT_EQ(reg("CLXInterface2", "NewTransform", "CLX_NewTransformProc2", &a), 1); // same again: no change
    EXPECT_EQ(*counter, before);
    // The return value is the number of entries removed: NewTransform and Release.
    // CLXShaderInterface begins with the same letters but keeps its entry, so the interface name
    // is matched whole.
    EXPECT_EQ(unreg("CLXInterface2"), 2);
    EXPECT_NE(*counter, before);
    // The counter is nonzero both before and after it moves, so a client can keep 0 as a mark for
    // not having looked anything up yet.
    EXPECT_NE(*counter, 0);
    EXPECT_EQ(get("CLXInterface2", "NewTransform", "CLX_NewTransformProc2"), nullptr);
    EXPECT_EQ(get("CLXShaderInterface", "Build", "CLX_BuildProc"), &other);
    int32_t after = *counter;
    EXPECT_EQ(unreg("CLXInterface2"), 0); // nothing left: the counter stays
    EXPECT_EQ(*counter, after);
    // The entry holds the address of a local variable, so it is removed before the test returns.
    unreg("CLXShaderInterface");
}

TEST_F(YOL, ReplacingAProcedureMakesClientsReload) {
    auto reg = lookup<YOLRegisterProcAddressProc>(get, "YOL", "YOLRegisterProcAddress", "YOLRegisterProcAddress");
    auto counter = lookup<YOLGetUnregisterCountAddrProc>(get, "YOL", "YOLGetUnregisterCountAddr",
                                                         "YOLGetUnregisterCountAddr")();
    int a = 0, b = 0;
    reg("Plug", "Run", "PlugRunProc", &a);
    int32_t before = *counter;
    // The same three names with a different pointer replace the entry and move the counter, though
    // nothing was unregistered. Registering an identical pointer leaves it alone, as the test
    // above checks.
    reg("Plug", "Run", "PlugRunProc", &b);
    EXPECT_NE(*counter, before);
    EXPECT_EQ(get("Plug", "Run", "PlugRunProc"), &b);
    lookup<YOLUnregisterInterfaceProc>(get, "YOL", "YOLUnregisterInterface", "YOLUnregisterInterface")("Plug");
}

// A death test matches what the dying process writes to stderr, so the callback leaves its trace
// there.
void fatalCallback() {
    std::fputs("fatal callback ran\n", stderr);
}

TEST(YOLDeathTest, ReleasingAnErrorTwiceIsFatalAndCallsTheCallback) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of only forking. What the statement does stays in the child, so it needs no
    // shutdown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // newError gives one reference, so the first release ends the error and the second is fatal.
    // The pattern also fixes the order: the message is written first, then the callback runs.
    EXPECT_DEATH(
        {
            YOLGetAddressProc get = YOLStartup(0, 0, 0, 0, 0, 0, &fatalCallback, 1);
            auto newError = lookup<YOLNewErrorProc>(get, "YOLErrorInterface", "NewError", "YOLNewErrorProc");
            auto release = lookup<YOLErrorReleaseProc>(get, "YOLErrorInterface", "Release", "YOLErrorReleaseProc");
            YOLErrorRef e = newError("x", "y", 0, 0, 0);
            release(e);
            release(e);
        },
        "not a live error.*fatal callback ran");
}

TEST(YOLDeathTest, FreeingAForeignBlockIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address of a stack variable never came from Alloc. Free detects this and ends the
    // process, here without any callback registered.
    EXPECT_DEATH(
        {
            YOLGetAddressProc get = YOLStartup(0, 0, 0, 0, 0, 0, nullptr, 1);
            int local = 0;
            lookup<YOLMemFreeProc>(get, "YOLMemoryInterface", "Free", "YOLMemFreeProc")(&local);
        },
        "not a live memory block");
}

// Every selector of the client-object suites resolves.
TEST_F(YOL, ClientObjectSuitesAnswerEveryLookup) {
    // A type name need not mirror its selector: RemoveClientPurge answers to the type it shares
    // with AddClientPurge.
    struct Entry {
        const char *iface, *selector, *type;
    } entries[] = {
        {"YOLCacheInterface", "NewCacheID", "YOLCacheNewCacheIDProc"},
        {"YOLCacheInterface", "RemoveClientPurge", "YOLCacheAddRemoveClientPurgeProcV2"},
        {"YOLCacheInterface", "RemoveIDs", "YOLCacheRemoveIDsProc"},
        {"YOLSharedBuffInterface", "GetSize", "YOLSharedBuffGetSizeProc"},
        {"YOLStreamFactoryInterface", "NewClientPositionableStream", "YOLNewClientPositionableStreamProc"},
        {"YOLFilterInterface", "ResetChainState", "YOLFilterResetChainStateProc"},
        {"YOLFilterInterface", "GetVolarinFilter", "YOLFilterGetVolarinFilterProc"},
        {"YOLProgressInterface", "Update", "YOLProgressUpdateProc"},
    };
    for (const Entry& e : entries)
        EXPECT_NE(get(e.iface, e.selector, e.type), nullptr) << e.iface << "/" << e.selector;
}

// Purge callbacks are called by a purge walk one at a time and all at once
// by a full purge; a removed one is not called again.
TEST_F(YOL, CachePurgesCallTheRegisteredCallbacks) {
    auto add = lookup<YOLCacheAddRemoveClientPurgeProcV2>(get, "YOLCacheInterface", "AddClientPurge",
                                                          "YOLCacheAddRemoveClientPurgeProcV2");
    auto remove = lookup<YOLCacheAddRemoveClientPurgeProcV2>(get, "YOLCacheInterface", "RemoveClientPurge",
                                                             "YOLCacheAddRemoveClientPurgeProcV2");
    auto all = lookup<YOLCachePurgeAllStaticCachesProc>(get, "YOLCacheInterface", "PurgeAllStaticCaches",
                                                        "YOLCachePurgeAllStaticCachesProc");
    auto newPurge = lookup<YOLCacheNewCachePurgeProc>(get, "YOLCacheInterface", "NewCachePurge",
                                                      "YOLCacheNewCachePurgeProc");
    auto next = lookup<YOLCachePurgeNextBlockProc>(get, "YOLCacheInterface", "PurgeNextBlock",
                                                   "YOLCachePurgeNextBlockProc");
    auto deletePurge = lookup<YOLCacheDeleteCachePurgeProc>(get, "YOLCacheInterface", "DeleteCachePurge",
                                                            "YOLCacheDeleteCachePurgeProc");
    // The callback has to be a plain function pointer, so the lambda can't capture anything.
    // Static storage lets it reach the counters without a capture.
    static int calls[2];
    // Statics keep their values if the test runs again in the same process, so they are cleared on
    // each run.
    calls[0] = calls[1] = 0;
    YOLClientPurgeProc callback = [](void* refcon) -> int32_t {
        // The refcon is not a real address but the index, 0 or 1, of the counter to raise.
        ++calls[reinterpret_cast<intptr_t>(refcon)];
        return 1;
    };
    ASSERT_EQ(add(callback, reinterpret_cast<void*>(0)), nullptr);
    // The same function is registered twice with different refcons. The pair identifies a
    // registration, so each can be removed separately.
    ASSERT_EQ(add(callback, reinterpret_cast<void*>(1)), nullptr);
    EXPECT_EQ(all(), 2);
    YOLCachePurgeRef walk = newPurge();
    // Each step runs one callback and returns 1, and the third finds none left and returns 0. With
    // the full purge before it, both counters reach 2.
    EXPECT_EQ(next(walk), 1);
    EXPECT_EQ(next(walk), 1);
    EXPECT_EQ(next(walk), 0);
    deletePurge(walk);
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(calls[1], 2);
    EXPECT_EQ(remove(callback, reinterpret_cast<void*>(0)), nullptr);
    // The pair was just removed, so a second removal returns an error, which the caller has to
    // release.
    YOLErrorRef notThere = remove(callback, reinterpret_cast<void*>(0));
    EXPECT_NE(notThere, nullptr);
    errRelease(notThere);
    EXPECT_EQ(all(), 1);
    // Only the second callback was still registered for this purge, so the first counter stays at
    // 2.
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(remove(callback, reinterpret_cast<void*>(1)), nullptr);
}

TEST_F(YOL, CacheSetsAndNullProgress) {
    auto newID = lookup<YOLCacheNewCacheIDProc>(get, "YOLCacheInterface", "NewCacheID", "YOLCacheNewCacheIDProc");
    auto release = lookup<YOLCacheReleaseProc>(get, "YOLCacheInterface", "Release", "YOLCacheReleaseProc");
    auto add = lookup<YOLCacheAddProc>(get, "YOLCacheInterface", "Add", "YOLCacheAddProc");
    auto size = lookup<YOLCurrentCacheSizeProc>(get, "YOLCacheInterface", "CurrentCacheSize", "YOLCurrentCacheSizeProc");
    auto newSet = lookup<YOLCacheNewCacheSetProc>(get, "YOLCacheInterface", "NewCacheSet", "YOLCacheNewCacheSetProc");
    auto search = lookup<YOLCacheSearchForIDProc>(get, "YOLCacheInterface", "SearchForID", "YOLCacheSearchForIDProc");
    auto removeID = lookup<YOLCacheRemoveIDProc>(get, "YOLCacheInterface", "RemoveID", "YOLCacheRemoveIDProc");
    auto deleteSet = lookup<YOLCacheDeleteCacheSetProc>(get, "YOLCacheInterface", "DeleteCacheSet",
                                                        "YOLCacheDeleteCacheSetProc");
    YOLCacheID a = newID(), b = newID();
    ASSERT_TRUE(a && b);
    // The total may already include other entries, so the checks use differences from this value:
    // 100 more after the add, and back to it after the release.
    const int64_t before = size();
    EXPECT_EQ(add(a, 100), nullptr);
    EXPECT_EQ(size(), before + 100);
    YOLCacheSetRef set = newSet();
    // A search also inserts. It returns 0 when the ID was missing and has now been added, and 1
    // when the set already held it.
    EXPECT_EQ(search(set, a), 0); // added
    EXPECT_EQ(search(set, a), 1); // held
    EXPECT_EQ(removeID(set, a), nullptr);
    // The removal worked, so the ID counts as missing. This search puts it back, so the set holds
    // it when its last reference is released next.
    EXPECT_EQ(search(set, a), 0);
    release(a); // gone from the set and the cache with its last reference
    EXPECT_EQ(size(), before);
    // The set still works after one of its IDs has gone, and it takes b as a new entry.
    EXPECT_EQ(search(set, b), 0);
    deleteSet(set);
    release(b);

    auto nullProgress = lookup<YOLProgressNewNullProgressProc>(get, "YOLProgressInterface", "NewNullProgress",
                                                               "YOLProgressNewNullProgressProc");
    auto update = lookup<YOLProgressUpdateProc>(get, "YOLProgressInterface", "Update", "YOLProgressUpdateProc");
    auto progressRelease = lookup<YOLProgressReleaseProc>(get, "YOLProgressInterface", "Release",
                                                          "YOLProgressReleaseProc");
    YOLProgressRef p = nullProgress();
    EXPECT_EQ(update(p, 0.5f, 1, 2), 1); // a null progress never stops the work
    progressRelease(p);
}

} // namespace
