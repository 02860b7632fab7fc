// Value records through which callers see a compiled kernel: diagnostics,
// parameter types, image types, metadata entries and the kernel interface.
#pragma once

#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace QEL {
namespace Dravel {
// Gives callers copyable records for diagnostics, types, connections and interfaces. The larger
// ones are built from the smaller: a ParameterInfo holds a Type and a metadata list, and
// GraphInterface and KernelInterface gather such records. Copies are independent except for
// ParserMetadataEntry, whose copies share one ParameterBase. String, list and map accessors return
// references into the record, so those last only as long as it does. Several records leave their
// fields public, so code that fills or adjusts them can write there directly.
class ParameterBase;
}

namespace Tansic {

enum InfoType { INFO_ERROR = 0,
                INFO_WARNING = 1 };

// One diagnostic. The fields are public, and the list functions use them directly;
// adjustLineNumber, for one, shifts line_ in a copy.
class ErrorWarningInfo {
public:
    ErrorWarningInfo(int sourceId, int line, std::string text, InfoType type)
        : line_(line), sourceId_(sourceId), text_(text), type_(type) {}

    int line() const { return line_; }
    int sourceId() const { return sourceId_; }
    const std::string& text() const { return text_; }
    InfoType type() const { return type_; }

    int line_;
    int sourceId_;
    std::string text_;
    InfoType type_;
};

typedef std::vector<ErrorWarningInfo> ErrorWarningInfoList;

std::set<int> inputStringIds(const ErrorWarningInfoList& list);
ErrorWarningInfoList errorsAndWarnings(const ErrorWarningInfoList& list, int sourceId);
int nErrors(const ErrorWarningInfoList& list);
ErrorWarningInfo adjustLineNumber(const ErrorWarningInfo& info, int lineNumber);
// Found without a using-declaration although the list is a std::vector, because argument-dependent
// lookup also searches the namespace of the element type.
std::ostream& operator<<(std::ostream& os, const ErrorWarningInfoList& list);

// A kernel parameter's value type. Codes 0-14 and 19 are the parameter value
// types; 15-18 are the image types, which never become parameters.
class Type {
public:
    // The order carries meaning: Type::name() works out an image's channel digit from its distance
    // to IMAGE1, so IMAGE1 to IMAGE4 must stay consecutive and ascending.
    enum BasicType {
        BOOL = 0,
        INT = 1,
        FLOAT = 2,
        BOOL2 = 3,
        BOOL3 = 4,
        BOOL4 = 5,
        INT2 = 6,
        INT3 = 7,
        INT4 = 8,
        FLOAT2 = 9,
        FLOAT3 = 10,
        FLOAT4 = 11,
        FLOAT2X2 = 12,
        FLOAT3X3 = 13,
        FLOAT4X4 = 14,
        IMAGE1 = 15,
        IMAGE2 = 16,
        IMAGE3 = 17,
        IMAGE4 = 18,
        REGION = 19
    };

    // Leaving out the size makes a non-array type. Being explicit, it keeps a bare BasicType from
    // turning into a Type unnoticed in a call or comparison.
    explicit Type(BasicType t, int arraySize = 0)
        : basicType_(t), arraySize_(arraySize) {}
    // Copying and comparing are written out field by field, so a field added to Type must also be
    // added here, in operator= and in operator==, or it is silently dropped.
    Type(const Type& o)
        : basicType_(o.basicType_), arraySize_(o.arraySize_) {}
    Type& operator=(const Type& o) {
        basicType_ = o.basicType_;
        arraySize_ = o.arraySize_;
        return *this;
    }

    BasicType basicType() const { return basicType_; }
    // Scalar components of one element: 1 for float, 3 for float3, 9 for float3x3.
    int nElements() const;
    // 0 for a non-array type, else the number of array elements.
    int arraySize() const { return arraySize_; }
    bool isArray() const { return arraySize_ > 0; }
    // The kernel-language spelling, "float3" or "float[256]".
    std::string name() const;
    // Array size counts: float[4] differs from float[8], and both differ from plain float.
    bool operator==(const Type& o) const {
        return basicType_ == o.basicType_ && arraySize_ == o.arraySize_;
    }

private:
    BasicType basicType_;
    int arraySize_;
};

// Shares ownership of one metadata parameter, which lives as long as some entry or caller still
// holds it. The pointer lets this header do with a forward declaration of ParameterBase; code that
// looks inside the parameter needs its full definition.
class ParserMetadataEntry {
public:
    explicit ParserMetadataEntry(const boost::shared_ptr<QEL::Dravel::ParameterBase>& p)
        : parameter_(p) {}
    boost::shared_ptr<QEL::Dravel::ParameterBase> parameter() const { return parameter_; }

private:
    boost::shared_ptr<QEL::Dravel::ParameterBase> parameter_;
};

typedef std::vector<ParserMetadataEntry> ParserMetadataList;

class ImageInfo {
public:
    ImageInfo(const std::string& name, int nChannels)
        : name_(name), nChannels_(nChannels) {}
    const std::string& name() const { return name_; }
    int nChannels() const { return nChannels_; }

    std::string name_;
    int nChannels_;
};

class KernelInfo {
public:
    KernelInfo(const std::string& text, int line)
        : kernelString_(text), line_(line) {}
    const std::string& kernelString() const { return kernelString_; }
    int line() const { return line_; }

private:
    std::string kernelString_;
    int line_;
};

// One end of a connection, either a whole image or a selection on a node. The constructor used
// decides which, and the strings of the other form stay empty, so check isImage() before reading
// them. Printed, the second form is "node.selection".
class LocationInfo {
public:
    // One string means an image, two mean a node and its selection.
    explicit LocationInfo(const std::string& image)
        : isImage_(true), image_(image), node_(), selection_() {}
    LocationInfo(const std::string& node, const std::string& selection)
        : isImage_(false), image_(), node_(node), selection_(selection) {}
    bool isImage() const { return isImage_; }
    const std::string& image() const { return image_; }
    const std::string& node() const { return node_; }
    const std::string& selection() const { return selection_; }

private:
    bool isImage_;
    std::string image_;
    std::string node_;
    std::string selection_;
};

std::ostream& operator<<(std::ostream& os, const LocationInfo& l);

// Holds copies of both ends, so it does not depend on the locations it was built from.
class ConnectionInfo {
public:
    ConnectionInfo(const LocationInfo& from, const LocationInfo& to, int line)
        : from_(from), to_(to), line_(line) {}
    const LocationInfo& from() const { return from_; }
    const LocationInfo& to() const { return to_; }
    int lineNumber() const { return line_; }

private:
    LocationInfo from_;
    LocationInfo to_;
    int line_;
};

// The metadata list is copied, but its entries still point to the same ParameterBase objects. Type
// has no default constructor, so neither has this record: a map of them must be filled with insert
// or emplace and read with find or at, since operator[] would not compile.
class ParameterInfo {
public:
    ParameterInfo(const std::string& name, const Type& type, const ParserMetadataList& metadata)
        : name_(name), type_(type), metadata_(metadata) {}
    const std::string& name() const { return name_; }
    const Type& type() const { return type_; }
    const ParserMetadataList& metadata() const { return metadata_; }

    std::string name_;
    Type type_;
    ParserMetadataList metadata_;
};

// A parameter cut down to name and type, for listings such as "float3 color, int count", which the
// stream operator below produces.
class ParameterNameType {
public:
    // Drops the metadata; only name and type are copied.
    explicit ParameterNameType(const ParameterInfo& p)
        : name_(p.name()), type_(p.type()) {}
    ParameterNameType(const std::string& name, const Type& type)
        : name_(name), type_(type) {}
    const std::string& name() const { return name_; }
    const Type& type() const { return type_; }

private:
    std::string name_;
    Type type_;
};

std::ostream& operator<<(std::ostream& os, const std::vector<ParameterNameType>& list);

// How an input is sampled by the kernel (bit 0 nearest, bit 1 linear).
enum SampleType { SAMPLE_NONE = 0,
                  // The values combine as bits: 1 | 2 gives 3, so an input sampled both ways is
                  // SAMPLE_BOTH.
                  SAMPLE_NEAREST = 1,
                  SAMPLE_LINEAR = 2,
                  SAMPLE_BOTH = 3 };

class ImageInputType {
public:
    ImageInputType(int nChannels, SampleType sampleType)
        : nChannels_(nChannels), sampleType_(sampleType), flag0_(false), flag1_(false) {}
    int nChannels() const { return nChannels_; }
    // The field is a plain int, so the cast brings back the enum; it is meaningful for values 0 to
    // 3.
    SampleType sampleType() const { return static_cast<SampleType>(sampleType_); }

    int nChannels_;
    // Kept as int because or-ing two SampleType values yields an int, which would need a cast to
    // go back into the enum.
    int sampleType_;
    bool flag0_;
    bool flag1_;
};

class ImageOutputType {
public:
    // Both flags start false and are not constructor arguments; a different value has to be
    // written to the fields afterwards.
    ImageOutputType(int nChannels, int second)
        : nChannels_(nChannels), second_(second), flag0_(false), flag1_(false) {}
    int nChannels() const { return nChannels_; }

    int nChannels_;
    int second_;
    bool flag0_;
    bool flag1_;
};

// Starts out empty and is filled through its public fields. Parameters and images are kept as
// lists, so a lookup by name means a search, and the ordered lists carry names alone.
class GraphInterface {
public:
    const std::string& name() const { return name_; }
    const std::vector<ParameterInfo>& parameters() const { return parameters_; }
    const std::vector<ImageInfo>& inputImages() const { return inputImages_; }
    const std::vector<ImageInfo>& outputImages() const { return outputImages_; }
    const ParserMetadataList& metadata() const { return metadata_; }
    const std::vector<std::string>& orderedParameters() const { return orderedParameters_; }
    const std::vector<std::string>& orderedImageParameters() const { return orderedImages_; }

    std::string name_;
    std::vector<ParameterInfo> parameters_;
    std::vector<ImageInfo> inputImages_;
    std::vector<ImageInfo> outputImages_;
    ParserMetadataList metadata_;
    std::vector<std::string> orderedParameters_;
    std::vector<std::string> orderedImages_;
};

// Keeps each kind of declaration in a map by name and its order in a separate list of names. The
// maps sort by name, so walking one gives alphabetical order; to go through declarations in their
// listed order, walk the list and look each name up. Code that adds an entry to a map has to add
// its name to the matching list too, as nothing here ties the two together.
class KernelInterface {
public:
    typedef std::map<std::string, ImageInputType> InputMap;
    typedef std::map<std::string, ImageOutputType> OutputMap;
    typedef std::map<std::string, ParameterInfo> ParameterMap;
    // The same C++ type as ParameterMap, so the compiler does not notice if the two maps are mixed
    // up.
    typedef std::map<std::string, ParameterInfo> DependentMap;
    typedef std::map<std::string, int> LineMap;

    // The version is the one field that needs a starting value: strings, lists and maps begin
    // empty, while an int left alone would be indeterminate.
    KernelInterface()
        : languageVersion_(100) {}

    const std::string& name() const { return name_; }
    const ParserMetadataList& kernelMetadata() const { return kernelMetadata_; }
    const InputMap& inputMap() const { return inputMap_; }
    const OutputMap& outputMap() const { return outputMap_; }
    const ParameterMap& parameterMap() const { return parameterMap_; }
    // Dependents by name (their metadata lists are empty).
    const DependentMap& dependentMap() const { return dependentMap_; }
    // Imported libraries by name, with the line of the import.
    const LineMap& importMap() const { return importMap_; }
    // Entry functions the kernel defines (evaluatePixel, evaluateDependents,
    // needed, changed, generated), with the line of their definition.
    const LineMap& entryPointMap() const { return entryPointMap_; }
    // 100 for language version 1.0.
    int languageVersion() const { return languageVersion_; }
    const std::vector<std::string>& orderedParameters() const { return orderedParameters_; }
    // Inputs and the output in source order.
    const std::vector<std::string>& orderedImageParameters() const { return orderedImages_; }
    const std::vector<std::string>& orderedDependents() const { return orderedDependents_; }

    std::string name_;
    ParserMetadataList kernelMetadata_;
    InputMap inputMap_;
    OutputMap outputMap_;
    ParameterMap parameterMap_;
    DependentMap dependentMap_;
    LineMap importMap_;
    LineMap entryPointMap_;
    int languageVersion_;
    std::vector<std::string> orderedParameters_;
    // Names of inputs and output together, so a name found here may be in inputMap_ or in
    // outputMap_.
    std::vector<std::string> orderedImages_;
    std::vector<std::string> orderedDependents_;
};

} // namespace Tansic
} // namespace QEL
