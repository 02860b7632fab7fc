// Types of kernel-language expressions and symbols, as the syntax tree and the
// analysers see them. Inline members here are part of the shared header code.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

namespace QEL {
namespace Tansic {

// Declares its own default and sized constructors, since a derived class does not inherit them by
// itself. std::vector has no virtual destructor, so do not delete one through a base pointer.
template <class T>
class TVector : public std::vector<T> {
public:
    TVector() = default;
    explicit TVector(std::size_t n)
        : std::vector<T>(n) {}
};

// Basic type values; images are float types with the sampler flag set and the
// channel count as nominal size.
enum TBasicType {
    EbtVoid = 0,
    EbtFloat = 1,
    EbtInt = 2,
    EbtBool = 3,
    EbtStruct = 4,
    EbtRegion = 5,
    EbtImageRef = 6,
    // Basic types are read back from a signed 6-bit field, so a value added to this list must stay
    // at 31 or below. It also needs its own case in buildMangledName(), or it shares the code v
    // with void.
    EbtGuardUnknown = 7
};

// Storage and access class of a symbol or expression.
enum TQualifier {
    EvqTemporary = 0, // local variable or intermediate value
    EvqConst = 1, // compile-time constant
    EvqInput = 2, // kernel input image
    EvqOutput = 3, // kernel output
    EvqParameter = 4, // kernel parameter
    EvqDependent = 5, // kernel dependent
    EvqIn = 6, // function parameter, in
    EvqOut = 7, // function parameter, out
    EvqInOut = 8, // function parameter, inout
    EvqGlobal = 9 // function return values and other internal values
};

class TType;

// One structure member: its type, with a line and column that clones carry along. The type is a
// raw pointer, so copying an entry shares the member type.
class TTypeLine {
public:
    TType* type;
    int line;
    int column;
};

typedef TVector<TTypeLine> TTypeList;

// Plain record from which a TType can be built. It has no initialisers, so set every field before
// the conversion, which reads them all; type and qualifier hold TBasicType and TQualifier values.
class TPublicType {
public:
    int type;
    int qualifier;
    int size;
    bool matrix;
    bool array;
    bool sampler;
    int arraySize;
    TType* userDef;
};

// A type packed into one word (basic type, qualifier, nominal size, matrix and array flags), with
// side fields for array sizes, the sampler flag, the member list and names. Copying and assignment
// share the member list and the name strings; clone() makes its own, except for lists found in its
// remapper. The member list is a raw pointer that the destructor leaves alone, so it must outlive
// the types that point to it.
class TType {
public:
    TType()
        : bits_(0), arraySize_(0), sampler_(false), structure_(0), structureSize_(0),
          maxArraySize_(0), arrayInformationType_(0), fieldName_(), mangled_(), typeName_() {}

    TType(TBasicType t, TQualifier q = EvqTemporary, int s = 1, bool m = false, bool a = false)
        : arraySize_(0), sampler_(false), structure_(0), structureSize_(0), maxArraySize_(0),
          arrayInformationType_(0), fieldName_(), mangled_(), typeName_() {
        setBits(t, q, s, m, a);
    }

    TType(TTypeList* userDef, TBasicType t)
        : arraySize_(0), sampler_(false), structure_(userDef), structureSize_(0), maxArraySize_(0),
          arrayInformationType_(0), fieldName_(), mangled_(), typeName_() {
        setBits(t, EvqTemporary, 1, false, false);
    }

    TType(TTypeList* userDef, const std::string& n)
        : arraySize_(0), sampler_(false), structure_(userDef), structureSize_(0), maxArraySize_(0),
          arrayInformationType_(0), fieldName_(), mangled_(), typeName_(new std::string(n)) {
        setBits(EbtStruct, EvqTemporary, 1, false, false);
    }

    explicit TType(const TPublicType& p)
        : arraySize_(p.arraySize), sampler_(p.sampler), structure_(0), structureSize_(0),
          maxArraySize_(0), arrayInformationType_(0), fieldName_(), mangled_(), typeName_() {
        setBits(static_cast<TBasicType>(p.type), static_cast<TQualifier>(p.qualifier), p.size,
                p.matrix, p.array);
        // The member list is shared with userDef, while the name is copied into a new string.
        if (p.userDef) {
            structure_ = p.userDef->getStruct();
            typeName_.reset(new std::string(p.userDef->getTypeName()));
        }
    }

    TType(const TType& o)
        : bits_(o.bits_), arraySize_(o.arraySize_), sampler_(o.sampler_), structure_(o.structure_),
          structureSize_(o.structureSize_), maxArraySize_(o.maxArraySize_),
          arrayInformationType_(o.arrayInformationType_), fieldName_(o.fieldName_),
          mangled_(o.mangled_), typeName_(o.typeName_) {}

    TType& operator=(const TType& o) {
        bits_ = o.bits_;
        arraySize_ = o.arraySize_;
        sampler_ = o.sampler_;
        structure_ = o.structure_;
        structureSize_ = o.structureSize_;
        maxArraySize_ = o.maxArraySize_;
        arrayInformationType_ = o.arrayInformationType_;
        fieldName_ = o.fieldName_;
        mangled_ = o.mangled_;
        typeName_ = o.typeName_;
        return *this;
    }

    virtual ~TType() {
        typeName_.reset();
        mangled_.reset();
        fieldName_.reset();
    }

    // Keeps the qualifier and array flag, which are read before setBits() clears the word. Without
    // a userDef the old member list stays, and the sampler flag is untouched.
    virtual void setType(TBasicType t, int s, bool m, TType* userDef) {
        setBits(t, getQualifier(), s, m, isArray());
        if (userDef)
            structure_ = userDef->getStruct();
    }

    virtual void setType(TBasicType t, int s, bool m, bool a, int aS) {
        setBits(t, getQualifier(), s, m, a);
        arraySize_ = aS;
    }

    // Replaces the pointer rather than the shared text, so types copied from this one earlier keep
    // their old name.
    virtual void setTypeName(const std::string& n) { typeName_.reset(new std::string(n)); }
    virtual void setFieldName(const std::string& n) { fieldName_.reset(new std::string(n)); }
    // Empty for a name that was never set.
    virtual const std::string& getTypeName() const { return typeName_ ? *typeName_ : noName(); }
    virtual const std::string& getFieldName() const { return fieldName_ ? *fieldName_ : noName(); }

    virtual TBasicType getBasicType() const { return static_cast<TBasicType>(field(0, 6)); }
    virtual TQualifier getQualifier() const { return static_cast<TQualifier>(field(6, 7)); }
    virtual void changeQualifier(TQualifier q) { setField(6, 7, q); }

    virtual int getNominalSize() const { return field(13, 8); }
    int getSamplerSize() const { return field(13, 8); }
    // Components in one element, without the array length: a float3 has 3, a float4x4 has 4 * 4 =
    // 16.
    virtual int getInstanceSize() const {
        return isMatrix() ? getNominalSize() * getNominalSize() : getNominalSize();
    }

    virtual bool isMatrix() const { return ((bits_ >> 21) & 1u) != 0; }
    virtual bool isArray() const { return ((bits_ >> 22) & 1u) != 0; }
    // Also true for an image with two or more channels, as its channel count is the nominal size;
    // test isSampler() first where that matters.
    virtual bool isVector() const { return getNominalSize() >= 2 && !isMatrix(); }
    virtual bool isSampler() const { return sampler_; }
    virtual void setSampler(bool s) { sampler_ = s; }
    virtual bool isRegion() const { return getBasicType() == EbtRegion; }

    int getArraySize() const { return arraySize_; }
    void setArraySize(int s) {
        setArrayFlag(true);
        arraySize_ = s;
    }
    int getMaxArraySize() const { return maxArraySize_; }
    void setMaxArraySize(int s) { maxArraySize_ = s; }
    // Clears both sizes with the flag, so an old maximum cannot enlarge getObjectSize() if the
    // type becomes an array again.
    void clearArrayness() {
        setArrayFlag(false);
        arraySize_ = 0;
        maxArraySize_ = 0;
    }
    TType* getArrayInformationType() const { return arrayInformationType_; }
    void setArrayInformationType(TType* t) { arrayInformationType_ = t; }

    TTypeList* getStruct() const { return structure_; }
    void setStruct(TTypeList* s) { structure_ = s; }

    static const char* getBasicString(TBasicType t) {
        switch (t) {
        case EbtVoid:
            return "void";
        case EbtFloat:
            return "float";
        case EbtInt:
            return "int";
        case EbtBool:
            return "bool";
        case EbtStruct:
            return "structure";
        case EbtRegion:
            return "region";
        case EbtImageRef:
            return "imageRef";
        default:
            return "unknown type";
        }
    }

    // Ignores arrayness, the sampler flag and the qualifier, so float4, float4[2] and image4 all
    // match each other.
    bool sameElementType(const TType& o) const {
        return getBasicType() == o.getBasicType() && getNominalSize() == o.getNominalSize() &&
               isMatrix() == o.isMatrix() && structure_ == o.structure_;
    }

    // Qualifier and names do not take part. Structures match by the address of their member list,
    // so two separate lists with identical members make different types.
    bool operator==(const TType& o) const {
        if (getBasicType() != o.getBasicType() || getNominalSize() != o.getNominalSize() ||
            isMatrix() != o.isMatrix() || isArray() != o.isArray())
            return false;
        if (isArray() && arraySize_ != o.arraySize_)
            return false;
        return structure_ == o.structure_ && sampler_ == o.sampler_;
    }
    bool operator!=(const TType& o) const { return !operator==(o); }

    // Counts components, not bytes. An array uses the larger of its size and its maximum: float3
    // with size 2 and maximum 5 gives 3 * 5 = 15. A structure is summed by getStructSize(), which
    // calls back here for each member.
    int getObjectSize() const {
        int elementSize = getBasicType() == EbtStruct ? getStructSize() : getInstanceSize();
        if (isArray())
            return elementSize * (arraySize_ > maxArraySize_ ? arraySize_ : maxArraySize_);
        return elementSize;
    }

    // Built at the first call and kept, so the type should be final by then: the setters leave the
    // cached string as it is. A float3 gives "f3;".
    const std::string& getMangledName() {
        if (!mangled_) {
            mangled_.reset(new std::string);
            buildMangledName(*mangled_);
            *mangled_ += ';';
        }
        return *mangled_;
    }

    // Copies copyOf into this type. A member list found in remapper is replaced by its mapped
    // list; otherwise a new list is allocated and each member type is cloned with the same
    // remapper, so mappings also apply inside nested structures.
    void copyType(const TType& copyOf, std::map<TTypeList*, TTypeList*>& remapper) {
        bits_ = copyOf.bits_;
        arraySize_ = copyOf.arraySize_;
        sampler_ = copyOf.sampler_;
        if (!copyOf.structure_) {
            structure_ = 0;
        } else {
            std::map<TTypeList*, TTypeList*>::const_iterator it = remapper.find(copyOf.structure_);
            if (it != remapper.end()) {
                structure_ = it->second;
            } else {
                structure_ = new TTypeList;
                for (std::size_t i = 0; i < copyOf.structure_->size(); ++i) {
                    TTypeLine line;
                    line.type = (*copyOf.structure_)[i].type->clone(remapper);
                    line.line = (*copyOf.structure_)[i].line;
                    line.column = (*copyOf.structure_)[i].column;
                    structure_->push_back(line);
                }
            }
        }
        // Fresh strings here, where the copy constructor shares the pointers.
        fieldName_.reset(copyOf.fieldName_ ? new std::string(*copyOf.fieldName_) : 0);
        typeName_.reset(copyOf.typeName_ ? new std::string(*copyOf.typeName_) : 0);
        mangled_.reset(copyOf.mangled_ ? new std::string(*copyOf.mangled_) : 0);
        structureSize_ = copyOf.structureSize_;
        maxArraySize_ = copyOf.maxArraySize_;
        arrayInformationType_ = 0;
    }

    // The result is a plain TType made with new, even for a derived object, and the caller has to
    // manage it.
    TType* clone(std::map<TTypeList*, TTypeList*>& remapper) {
        TType* t = new TType;
        t->copyType(*this, remapper);
        return t;
    }

    // Names for output (the compiler library's).
    const char* getBasicString() const;
    const char* getQualifierString() const;
    // Complete source-like name: "float3", "image4", "float4x4", "float[3]".
    std::string getCompleteString() const;

    bool hasTypeName() const { return typeName_.get() != 0; }
    bool hasFieldName() const { return fieldName_.get() != 0; }

protected:
    void buildMangledName(std::string& s);
    int getStructSize() const;

private:
    // an immutable empty string, shared
    static const std::string& noName() {
        // Static because the name getters return references that must stay valid after the call.
        static const std::string none;
        return none;
    }
    // Reads a field as a signed number. With width 8, a stored 4 gives (4 ^ 128) - 128 = 4 and a
    // stored 255 gives 127 - 128 = -1, so nominal sizes run from -128 to 127.
    int field(int shift, int width) const {
        unsigned v = (bits_ >> shift) & ((1u << width) - 1u);
        // sign-extend from the field width
        unsigned sign = 1u << (width - 1);
        return static_cast<int>((v ^ sign)) - static_cast<int>(sign);
    }
    // Replaces one field and keeps its neighbours; bits of value beyond the width are cut off. For
    // the qualifier, shift 6 and width 7 give the mask 0x1fc0.
    void setField(int shift, int width, int value) {
        unsigned mask = ((1u << width) - 1u) << shift;
        bits_ = (bits_ & ~mask) | ((static_cast<unsigned>(value) << shift) & mask);
    }
    void setArrayFlag(bool a) { bits_ = (bits_ & ~(1u << 22)) | (a ? (1u << 22) : 0u); }
    void setBits(TBasicType t, TQualifier q, int s, bool m, bool a) {
        // Constructors rely on this clear: they leave bits_ uninitialised, and setField()
        // preserves whatever lies outside its mask.
        bits_ = 0;
        setField(0, 6, t);
        setField(6, 7, q);
        setField(13, 8, s);
        bits_ |= (m ? (1u << 21) : 0u) | (a ? (1u << 22) : 0u);
    }

    // basic type 6 bits, qualifier 7 bits, nominal size 8 bits, matrix 1, array 1
    unsigned bits_;
    int arraySize_;
    bool sampler_;
    TTypeList* structure_;
    // Filled by getStructSize(), and mutable because that method is const.
    mutable int structureSize_;
    // Used by getObjectSize(), where it can raise the element count; equality ignores it.
    int maxArraySize_;
    TType* arrayInformationType_;
    boost::shared_ptr<std::string> fieldName_;
    boost::shared_ptr<std::string> mangled_;
    boost::shared_ptr<std::string> typeName_;
};

} // namespace Tansic
} // namespace QEL
