// The inline members of the shared compiler header types, as one table.
#include <gtest/gtest.h>

#include <functional>

#include "tansic/Compiler.h"
#include "tansic/GraphInfo.h"
#include "tansic/IntermNode.h"
#include "tansic/Types.h"

using namespace QEL::Tansic;

namespace {

// One row of the table: a label that says what should hold, and a callable that builds its own
// objects and returns whether it did. The single test at the end of the table runs each row, so a
// new case needs only a new entry.
struct EdgeCase {
    const char* label;
    // Returns one bool for the whole row, so several conditions are joined with && and a failure
    // shows the label, not which condition broke.
    std::function<bool()> holds;
};

// A float (basic type 1) type with the given size and flags.
TType floatType(int size, bool matrix = false, bool array = false) {
    // The array flag is passed without an array size; rows that need a size set it afterwards with
    // setArraySize or setType.
    return TType(EbtFloat, EvqTemporary, size, matrix, array);
}

// The smallest concrete TCompiler, there so that the base class's own members can be exercised. It
// keeps a reference to the caller's list, which must therefore outlive the compiler and its
// copies.
struct NullCompiler : TCompiler {
    NullCompiler(ErrorWarningInfoList& l)
        : TCompiler(EShLangKernel, l) {}
    // Ignores the node, which is why a row may pass 0, and leaves one entry in the list as
    // evidence of where the report went.
    bool compile(TIntermNode*) override {
        infoSink_.push_back(ErrorWarningInfo(0, 1, "done", INFO_WARNING));
        return true;
    }
};

// The lambdas capture nothing and share no objects, so rows can be added, removed or reordered
// freely. Sizes count components: a float4 has 4, the same type with the matrix flag 4 * 4 = 16,
// and an array of float4 with maximum size 5 has 4 * 5 = 20, the maximum counting rather than the
// current size 3.
const EdgeCase kEdgeCases[] = {
    {"float4 has instance size 4 and is a vector",
     [] { TType t = floatType(4); return t.getInstanceSize() == 4 && t.isVector(); }},
    {"float4 with the matrix flag has instance size 16 and is no vector",
     [] { TType t = floatType(4, true); return t.getInstanceSize() == 16 && !t.isVector(); }},
    {"nominal size 1 is no vector", [] { return !floatType(1).isVector(); }},
    {"setArraySize on a non-array type makes it an array",
     [] { TType t = floatType(2); t.setArraySize(3); return t.isArray() && t.getArraySize() == 3; }},
    {"clearArrayness clears the flag and both sizes",
     [] {
         TType t = floatType(2);
         // Both sizes are made non-zero first, otherwise the zeros checked after clearArrayness
         // would prove nothing.
         t.setArraySize(3);
         t.setMaxArraySize(5);
         t.clearArrayness();
         return !t.isArray() && t.getArraySize() == 0 && t.getMaxArraySize() == 0;
     }},
    {"object size of a 4-component array, size 3, maximum 5, is 20",
     [] { TType t = floatType(4); t.setArraySize(3); t.setMaxArraySize(5); return t.getObjectSize() == 20; }},
    {"types differing only in qualifier are equal",
     [] { return TType(EbtFloat, EvqConst, 3) == TType(EbtFloat, EvqParameter, 3); }},
    {"types differing only in array size while not arrays are equal",
     [] {
         TType a = floatType(2), b = floatType(2);
         a.setArraySize(2);
         b.setArraySize(7);
         // Clearing also resets the sizes 2 and 7 to 0, so this pair ends up identical. The second
         // pair below is the one that still carries different sizes.
         a.clearArrayness();
         b.clearArrayness();
         TType c = floatType(2, false, false), d = floatType(2, false, false);
         // setType stores array sizes 4 and 9 while the array flag stays false, so c and d are
         // equal only if comparison skips the size of a type that is not an array.
         c.setType(EbtFloat, 2, false, false, 4);
         d.setType(EbtFloat, 2, false, false, 9);
         return a == b && c == d && !(c != d);
     }},
    {"types differing only in the sampler flag differ",
     [] { TType a = floatType(4), b = floatType(4); b.setSampler(true); return a != b; }},
    {"sameElementType ignores the array and sampler flags",
     [] {
         // b differs from a in both the array and the sampler flag and must still match, while a
         // float2 against a float3 must not: the nominal size counts.
         TType a = floatType(3), b = floatType(3, false, true);
         b.setSampler(true);
         return a.sameElementType(b) && !a.sameElementType(floatType(2));
     }},
    {"getMangledName twice gives the same string object, ending in ';'",
     [] {
         TType t = floatType(3);
         // Addresses are compared, not text, so a getter that rebuilt an equal string in another
         // object would fail here.
         const std::string* first = &t.getMangledName();
         const std::string* second = &t.getMangledName();
         return first == second && !first->empty() && first->back() == ';';
     }},
    {"the mangled name is cached and shared by assignment",
     [] {
         TType t = floatType(3);
         // Taken by value on purpose: a reference would be compared with itself after setType.
         std::string before = t.getMangledName();
         TType copy(EbtVoid);
         copy = t;
         // The name has already been built, so changing the type to a two-component int leaves the
         // cached text as it was. Code that needs a name for the new type cannot count on setType
         // to refresh it.
         t.setType(EbtInt, 2, false, false, 0);
         return t.getMangledName() == before && &copy.getMangledName() == &t.getMangledName();
     }},
    {"changeQualifier keeps basic type, size and flags",
     [] {
         TType t = floatType(3, true, true);
         t.changeQualifier(EvqOutput);
         return t.getQualifier() == EvqOutput && t.getBasicType() == EbtFloat && t.getNominalSize() == 3 &&
                t.isMatrix() && t.isArray();
     }},
    {"setType with five arguments keeps the qualifier",
     [] {
         // The qualifier is not among the five arguments of setType (basic type, size, matrix,
         // array, array size), so the one given here has to survive.
         TType t(EbtFloat, EvqDependent, 2);
         t.setType(EbtInt, 4, false, true, 6);
         return t.getQualifier() == EvqDependent && t.getBasicType() == EbtInt && t.getNominalSize() == 4 &&
                t.isArray() && t.getArraySize() == 6;
     }},
    {"basic type 7 is named \"unknown type\"",
     [] { return std::string(TType::getBasicString(static_cast<TBasicType>(7))) == "unknown type"; }},
    {"basic type names 0 to 6",
     [] {
         // The position in this array is the numeric value of the basic type, so reordering the
         // enumeration breaks the row.
         const char* names[] = {"void", "float", "int", "bool", "structure", "region", "imageRef"};
         for (int i = 0; i < 7; ++i)
             if (std::string(TType::getBasicString(static_cast<TBasicType>(i))) != names[i])
                 return false;
         return true;
     }},
    {"isRegion only for basic type 5",
     [] {
         // Runs to 7, one past the last named basic type, so that an unknown value is also shown
         // not to be a region.
         for (int i = 0; i < 8; ++i)
             if (TType(static_cast<TBasicType>(i)).isRegion() != (i == 5))
                 return false;
         return true;
     }},
    {"assignment shares the type name; copyType makes an equal, separate one and drops the array information type",
     [] {
         TType t = floatType(2);
         t.setTypeName("Name");
         TType info = floatType(1);
         // Only the address is stored: the shared copy returns &info itself, so the pointed-to
         // type has to outlive the types that refer to it.
         t.setArrayInformationType(&info);
         TType shared(EbtVoid);
         shared = t;
         std::map<TTypeList*, TTypeList*> remap;
         TType copied;
         // Unlike assignment, which hands over the same name object and the same array information
         // pointer, copyType builds its own string with equal text and leaves the pointer null.
         copied.copyType(t, remap);
         return &shared.getTypeName() == &t.getTypeName() && copied.getTypeName() == "Name" &&
                &copied.getTypeName() != &t.getTypeName() && copied.getArrayInformationType() == 0 &&
                shared.getArrayInformationType() == &info;
     }},
    {"setTypeName on a copy leaves the original's name",
     [] {
         TType t = floatType(2);
         t.setTypeName("A");
         TType c(t);
         // Assignment and copying may share one name object, so setting a name must give c a new
         // one instead of writing into the shared string; otherwise t would read "B" too.
         c.setTypeName("B");
         return t.getTypeName() == "A" && c.getTypeName() == "B";
     }},
    {"the three fields read back sign-extended",
     [] {
         // Negative values show that the fields are signed: held in narrower unsigned fields, -1,
         // -2 and -3 would read back as positive numbers.
         TType t(static_cast<TBasicType>(-1), static_cast<TQualifier>(-2), -3, false, false);
         return t.getBasicType() == -1 && t.getQualifier() == -2 && t.getNominalSize() == -3;
     }},
    {"structure constructor takes the name and basic type 4",
     [] {
         TTypeList members;
         TType t(&members, std::string("S"));
         return t.getBasicType() == EbtStruct && t.getStruct() == &members && t.getTypeName() == "S" &&
                t.getNominalSize() == 1 && !t.isArray();
     }},
    {"copyType deep-copies a structure list not in the map, keeping member positions",
     [] {
         TType member = floatType(3);
         TTypeList members;
         members.push_back(TTypeLine{&member, 7, 9});
         TType t(&members, std::string("S"));
         std::map<TTypeList*, TTypeList*> remap;
         TType c;
         c.copyType(t, remap);
         // The map is still empty afterwards: copyType looks lists up in it but does not record
         // the new one. A caller that wants several types to share one copied list has to fill the
         // map itself.
         bool ok = c.getStruct() != &members && c.getStruct()->size() == 1 && (*c.getStruct())[0].line == 7 &&
                   (*c.getStruct())[0].column == 9 && *(*c.getStruct())[0].type == member && remap.empty();
         // The deep copy allocated both the member type and the list, and the test releases them,
         // the member first because it is reached through the list. The originals are locals and
         // are left alone.
         delete (*c.getStruct())[0].type;
         delete c.getStruct();
         return ok;
     }},
    {"copyType uses the mapped structure list",
     [] {
         TTypeList a, b;
         TType t(&a, EbtStruct);
         // With a mapped to b, clone points the new type at b and copies nothing, so only the
         // clone itself is deleted below.
         std::map<TTypeList*, TTypeList*> remap{{&a, &b}};
         TType* c = t.clone(remap);
         bool ok = c->getStruct() == &b;
         delete c;
         return ok;
     }},
    {"a TPublicType builds the type with its flags",
     [] {
         // The last two values are the array size 5 and a null structure pointer.
         TPublicType p{EbtInt, EvqConst, 3, false, true, true, 5, 0};
         TType t(p);
         return t.getBasicType() == EbtInt && t.getQualifier() == EvqConst && t.getNominalSize() == 3 && t.isArray() &&
                t.isSampler() && t.getArraySize() == 5 && t.getStruct() == 0;
     }},
    {"a diagnostic stores the line first and the source id second",
     [] {
         // The constructor takes the source id before the line. Using 0 and 12 makes a swap of the
         // two visible.
         ErrorWarningInfo e(0, 12, "text", INFO_ERROR);
         return e.line_ == 12 && e.sourceId_ == 0 && e.text_ == "text" && e.type_ == INFO_ERROR;
     }},
    {"adjustLineNumber moves only the line",
     [] {
         ErrorWarningInfo e = adjustLineNumber(ErrorWarningInfo(3, 12, "t", INFO_WARNING), 5);
         return e.line_ == 17 && e.sourceId_ == 3 && e.type_ == INFO_WARNING;
     }},
    {"nErrors, inputStringIds and errorsAndWarnings over a list",
     [] {
         // Two errors and one warning: nErrors skips the warning and gives 2. Source 2 owns "b"
         // and "c", and the filtered list keeps their order, so "b" comes first.
         ErrorWarningInfoList l{ErrorWarningInfo(0, 1, "a", INFO_ERROR), ErrorWarningInfo(2, 2, "b", INFO_WARNING),
                                ErrorWarningInfo(2, 3, "c", INFO_ERROR)};
         return nErrors(l) == 2 && inputStringIds(l) == std::set<int>{0, 2} && errorsAndWarnings(l, 2).size() == 2 &&
                errorsAndWarnings(l, 2)[0].text_ == "b";
     }},
    {"image records clear both flags",
     [] {
         ImageInputType in(3, SAMPLE_LINEAR);
         ImageOutputType out(4, 7);
         return in.nChannels_ == 3 && in.sampleType_ == SAMPLE_LINEAR && !in.flag0_ && !in.flag1_ &&
                out.nChannels_ == 4 && out.second_ == 7 && !out.flag0_ && !out.flag1_;
     }},
    {"a traverser starts with nine zero words and flags true, false, false",
     [] {
         TIntermTraverser t;
         return t.depth_ == 0 && t.maxDepth_ == 0 && t.nodeCount_ == 0 && t.pKernel_ == 0 && t.pFunction_ == 0 &&
                t.pParent_ == 0 && t.pUser_ == 0 && t.reserved0_ == 0 && t.reserved1_ == 0 && t.preVisit_ &&
                !t.inVisit_ && !t.postVisit_;
     }},
    {"constant nodes share their values with copies",
     [] {
         // The node and its copy hold the same array as v, so a value changed through one is seen
         // through the others.
         boost::shared_array<constUnion> v(new constUnion[1]);
         v[0].setFConst(2.5f);
         boost::shared_ptr<TIntermConstantUnion> c = TIntermConstantUnion::create(v, floatType(1));
         TIntermConstantUnion copy(*c);
         return copy.getUnionArrayPointer().get() == v.get() && c->getLine() == 0 && c->getSize() == 1 &&
                c->getBasicType() == EbtFloat;
     }},
    {"graph records keep what they were built from",
     [] {
         NodeInfo n("blur1", QEL::Dravel::NodeMetaData("Blur", "QEL", "Morvane", 1, "d", "qel.blur"), 12);
         n.setEvaluateParametersFunction("radius = 2.0;", 14);
         // A location built from one name is an image, while one with a second argument is the
         // named input of a node.
         ConnectionInfo c(LocationInfo("src"), LocationInfo("blur1", "input"), 3);
         GraphInterface g;
         g.inputImages_.push_back(ImageInfo("src", 4));
         return n.id() == "blur1" && n.line() == 12 && n.metaData().clientID() == "qel.blur" &&
                n.evaluateParametersStartLineNumber() == 14 && c.from().isImage() && !c.to().isImage() &&
                c.to().selection() == "input" && c.lineNumber() == 3 && g.inputImages()[0].nChannels() == 4;
     }},
    {"a compiler starts unlinkable, is its own compiler, and a copy reports into the same list",
     [] {
         ErrorWarningInfoList list;
         // Both compilers write to this one list, so compiling through the copy alone must bring
         // its size to 1.
         NullCompiler c(list);
         NullCompiler copy(c);
         copy.compile(0);
         return !c.linkable() && c.getAsCompiler() == &c && c.getLanguage() == EShLangKernel && list.size() == 1 &&
                &copy.infoSink() == &list;
     }},
};

TEST(HeaderTypes, EdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        // Adds the row's label to a failure message; the lambda's result alone would only say that
        // false was returned.
        SCOPED_TRACE(c.label);
        // EXPECT rather than ASSERT, so one failing row does not hide the rest of the table.
        EXPECT_TRUE(c.holds());
    }
}

} // namespace

namespace {

// A name that was never set must read as an empty string, and setting the type name must not make
// the field name appear, so the two are stored independently.
TEST(HeaderTypes, UnsetNamesReadEmpty) {
    QEL::Tansic::TType plain(QEL::Tansic::EbtFloat, QEL::Tansic::EvqTemporary, 4, false, false);
    EXPECT_EQ("", plain.getTypeName());
    EXPECT_EQ("", plain.getFieldName());
    plain.setTypeName("T");
    EXPECT_EQ("T", plain.getTypeName());
    EXPECT_EQ("", plain.getFieldName());
}

} // namespace
