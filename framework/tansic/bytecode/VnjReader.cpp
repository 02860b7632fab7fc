/*
 * Parses a byte-code file from memory into a Program and rejects whatever the interpreter relies
 * on but does not check itself. readAll takes the header first, then the sections in their fixed
 * order, each through a Cursor confined to its payload. Register ranges can be tested only once
 * REGS has given the register count, so the earlier sections' cursors stay alive for their error
 * messages. Errors travel as a Failure exception from any depth up to read(), which turns them
 * into false and a text.
 */
#include "tansic/bytecode/VnjReader.h"

#include <cstring>

namespace QEL {
namespace Tansic {
namespace Vnj {

namespace {

// Thrown by Cursor::fail and caught in read(), so it does not leave this source file.
struct Failure {
    std::string what;
};

// Reads little-endian fields inside [pos, end); running past the end fails.
class Cursor {
public:
    // Positions count from the start of the file even for a section's cursor, so messages give
    // file offsets. The data and the name are borrowed and must outlive the cursor.
    Cursor(const unsigned char* data, std::size_t begin, std::size_t end, const char* where)
        : data_(data), pos_(begin), end_(end), where_(where) {}
    std::size_t remaining() const { return end_ - pos_; }
    std::size_t position() const { return pos_; }
    // Compares with what is left instead of adding n to the position, so a huge n cannot overflow.
    // pos_ never passes end_, which keeps the subtraction valid.
    void need(std::size_t n) const {
        if (n > remaining())
            fail("truncated");
    }
    std::uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    // Built from the highest byte down, independent of the machine's byte order: bytes 01 02 00 00
    // give 513.
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | data_[pos_ + k];
        pos_ += 4;
        return v;
    }
    // A 16-bit length, then the bytes. Both checks come before the string is built, and the bytes
    // are taken as they are, zero bytes included.
    std::string str() {
        const std::size_t n = u16();
        if (n > kMaxString)
            fail("string longer than " + std::to_string(kMaxString) + " bytes");
        need(n);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    void skip(std::size_t n) {
        need(n);
        pos_ += n;
    }
    // Called after a section's last field; leftover bytes mean its length and content disagree.
    void end() const {
        if (pos_ != end_)
            fail(std::to_string(remaining()) + " bytes left over");
    }
    // The position is where reading stopped, usually just past the offending field.
    [[noreturn]] void fail(const std::string& what) const {
        throw Failure{std::string(where_) + ": " + what + " (at byte " + std::to_string(pos_) + ")"};
    }

private:
    const unsigned char* data_;
    std::size_t pos_, end_;
    const char* where_;
};

Value readValue(Cursor& c) {
    Value v;
    v.type = c.u8();
    // Strings are handled first because scalarCount gives 0 for them as it does for unknown codes.
    if (v.type == VT_STRING) {
        v.text = c.str();
        return v;
    }
    const int n = scalarCount(v.type);
    if (n == 0)
        c.fail("unknown value type " + std::to_string(v.type));
    const bool isBool = v.type == VT_BOOL || v.type == VT_BOOL2 || v.type == VT_BOOL3 || v.type == VT_BOOL4;
    for (int k = 0; k < n; ++k) {
        // Floats and ints alike are kept as raw 32-bit words; the type tells how to read them.
        const std::uint32_t s = c.u32();
        if (isBool && s > 1)
            c.fail("bool value " + std::to_string(s));
        v.scalars.push_back(s);
    }
    return v;
}

std::vector<Entry> readEntries(Cursor& c, std::size_t limit, const char* what) {
    const std::size_t n = c.u16();
    // Checked before the vector is allocated. Repeated keys are not rejected; entries stay in file
    // order.
    if (n > limit)
        c.fail(std::to_string(n) + " " + what + "; at most " + std::to_string(limit));
    std::vector<Entry> out(n);
    for (Entry& e : out) {
        e.key = c.str();
        e.value = readValue(c);
    }
    return out;
}

// The section at the cursor, which must carry `tag`; returns its payload.
Cursor section(Cursor& file, const unsigned char* data, const char tag[4], const char* name) {
    // A section starts with a 4-byte tag and a 4-byte length. Both must be present before memcmp
    // looks at the bytes directly.
    file.need(8);
    const std::size_t at = file.position();
    if (std::memcmp(data + at, tag, 4) != 0)
        file.fail(std::string("section ") + name + " expected");
    file.u32();
    const std::uint32_t len = file.u32();
    file.need(len);
    Cursor payload(data, file.position(), file.position() + len, name);
    // Moves the file cursor to the next section at once, so the payload can be read at any later
    // time.
    file.skip(len);
    return payload;
}

// Operand kinds of an operation (as in the operation table, with a
// comparison's mask register 'r' in the masked form and '-' otherwise); false
// for an unknown operation or aux byte.
struct Layout {
    char d, a, b, c;
};

// Also settles what aux may hold: 0 or 1 for a comparison, 1 to 4 where a run of registers is
// written, otherwise 0. A comparison with aux 1 has a register in c; with aux 0 its c is unused.
bool layoutOf(int op, std::uint8_t aux, Layout& l) {
    const VM::OpInfo* info = op >= 0 && op < 256 ? kFileOps.row[op] : nullptr;
    if (!info)
        return false;
    char k[4];
    bool ok = aux == 0;
    for (int f = 0; f < 4; ++f) {
        k[f] = info->kinds[f];
        if (k[f] == 'm') {
            k[f] = aux == kAuxMasked ? 'r' : '-';
            ok = aux == 0 || aux == kAuxMasked;
        } else if (k[f] == 's') {
            ok = aux >= 1 && aux <= 4;
        }
    }
    l = {k[0], k[1], k[2], k[3]};
    return ok;
}

// The cursor serves only the message. Callers pass a count of at least 1, which the printed last
// register needs: first 10 and count 4 of 12 registers reports 10..13.
void checkRange(Cursor& c, const char* what, std::size_t first, std::size_t count, std::size_t registers) {
    if (first + count > registers)
        c.fail(std::string(what) + " registers " + std::to_string(first) + ".." + std::to_string(first + count - 1) +
               " outside the " + std::to_string(registers) + " registers");
}

// Fills p step by step, so after a Failure it holds only part of the file.
void readAll(const unsigned char* data, std::size_t size, Program& p) {
    Cursor file(data, 0, size, "header");
    // Must come first: the magic is compared directly in the data, without a cursor check.
    if (size < kHeaderSize)
        file.fail("file of " + std::to_string(size) + " bytes is too short");
    if (std::memcmp(data, kMagic, 4) != 0)
        file.fail("not a byte-code file");
    file.u32();
    p.majorVersion = file.u16();
    p.minorVersion = file.u16();
    // Tested before size and checksum, so a file of another major version is reported as that and
    // not as damaged. The minor version is recorded but not restricted.
    if (p.majorVersion != kMajorVersion)
        file.fail("version " + std::to_string(p.majorVersion) + "." + std::to_string(p.minorVersion) +
                  " is not supported");
    const std::uint32_t declared = file.u32();
    // Both size tests precede the checksum, which walks the whole file.
    if (size > kMaxFileSize)
        file.fail("file of " + std::to_string(size) + " bytes is larger than a byte-code file may be, " +
                  std::to_string(kMaxFileSize) + " bytes");
    if (declared != size)
        file.fail("file size " + std::to_string(size) + " does not match the recorded " + std::to_string(declared));
    const std::uint32_t crc = file.u32();
    if (crc != fileChecksum(data, size))
        file.fail("checksum mismatch: the file is damaged");

    {
        Cursor c = section(file, data, kTagMetadata, "META");
        p.name = c.str();
        p.metadata = readEntries(c, kMaxMetadata, "metadata entries");
        c.end();
    }
    Cursor images = section(file, data, kTagImages, "IMGS");
    const std::size_t nInputs = images.u8();
    if (nInputs > kMaxInputs)
        images.fail(std::to_string(nInputs) + " inputs; at most " + std::to_string(kMaxInputs));
    // Inputs and output share one record form: a name, then 1 to 4 channels.
    auto port = [&](ImagePort& ip) {
        ip.name = images.str();
        ip.channels = images.u8();
        if (ip.channels < 1 || ip.channels > 4)
            images.fail("image '" + ip.name + "' has " + std::to_string(ip.channels) + " channels");
    };
    p.inputs.resize(nInputs);
    for (ImagePort& ip : p.inputs)
        port(ip);
    port(p.output);
    p.pixelSizeRegister = images.u16();
    p.outCoordRegister = images.u16();
    p.outputRegister = images.u16();
    images.end();

    Cursor params = section(file, data, kTagParameters, "PARM");
    const std::size_t nParams = params.u16();
    if (nParams > kMaxParameters)
        params.fail(std::to_string(nParams) + " parameters; at most " + std::to_string(kMaxParameters));
    p.parameters.resize(nParams);
    for (Parameter& q : p.parameters) {
        q.name = params.str();
        const std::uint8_t type = params.u8();
        // Refuses strings as well as unknown codes, since a parameter must occupy registers.
        if (scalarCount(type) == 0)
            params.fail("parameter '" + q.name + "' has the unknown type " + std::to_string(type));
        // Looks only at the parameters already read, stopping at q itself. Names must be unique
        // because setParameter stops at the first match.
        for (const Parameter& other : p.parameters) {
            if (&other == &q)
                break;
            if (other.name == q.name)
                params.fail("parameter '" + q.name + "' is listed twice");
        }
        q.firstRegister = params.u16();
        q.defaultValue.type = type;
        for (int k = 0; k < scalarCount(type); ++k) {
            const std::uint32_t s = params.u32();
            if ((type == VT_BOOL || type == VT_BOOL2 || type == VT_BOOL3 || type == VT_BOOL4) && s > 1)
                params.fail("bool value " + std::to_string(s));
            q.defaultValue.scalars.push_back(s);
        }
        q.annotations = readEntries(params, kMaxAnnotations, "annotations");
    }
    params.end();

    Cursor regs = section(file, data, kTagRegisters, "REGS");
    p.registerCount = regs.u16();
    // Register 0 must exist, as the interpreter writes the live mask there.
    if (p.registerCount < 1)
        regs.fail("no registers");
    const std::size_t nInit = regs.u16();
    p.initialValues.resize(nInit);
    for (auto& iv : p.initialValues) {
        iv.first = regs.u16();
        iv.second = regs.u32();
        if (iv.first >= p.registerCount)
            regs.fail("initial value for register " + std::to_string(iv.first) + " of " +
                      std::to_string(p.registerCount));
    }
    regs.end();
    const std::size_t R = static_cast<std::size_t>(p.registerCount);
    // The pixel size block holds a pair for each input and one for the output: two inputs need 6
    // registers.
    checkRange(images, "pixel size", p.pixelSizeRegister, 2 * (nInputs + 1), R);
    checkRange(images, "coordinate", p.outCoordRegister, 2, R);
    checkRange(images, "output", p.outputRegister, p.output.channels, R);
    for (const Parameter& q : p.parameters)
        checkRange(params, "parameter", q.firstRegister, q.defaultValue.scalars.size(), R);

    Cursor code = section(file, data, kTagCode, "CODE");
    const std::uint32_t n = code.u32();
    if (n < 1 || n > kMaxInstructions)
        code.fail(std::to_string(n) + " instructions; 1 to " + std::to_string(kMaxInstructions) + " allowed");
    // Checked before the resize, so a large count must be backed by bytes: 65535 instructions need
    // 655350.
    code.need(std::size_t(n) * kInstructionSize);
    p.code.resize(n);
    for (std::uint32_t pc = 0; pc < n; ++pc) {
        Instruction& in = p.code[pc];
        in.op = code.u8();
        in.aux = code.u8();
        in.d = code.u16();
        in.a = code.u16();
        in.b = code.u16();
        in.c = code.u16();
        Layout l;
        if (!layoutOf(in.op, in.aux, l))
            code.fail("instruction " + std::to_string(pc) + ": unknown operation " + std::to_string(in.op) +
                      " or form " + std::to_string(in.aux));
        // Kinds and values are put in the same order, d, a, b, c, so that one loop checks them in
        // pairs.
        const char kinds[4] = {l.d, l.a, l.b, l.c};
        const std::uint16_t fields[4] = {in.d, in.a, in.b, in.c};
        for (int f = 0; f < 4; ++f) {
            const std::size_t v = fields[f];
            bool ok = true;
            switch (kinds[f]) {
            case '-':
                // Unused fields must be zero, so stray values in them are rejected.
                ok = v == 0;
                break;
            case 'r':
                ok = v < R;
                break;
            case 's':
                // A run of aux registers from v on must fit: with 20 registers, v = 18 and aux = 3
                // would need 21 and fails.
                ok = v + in.aux <= R;
                break;
            case 't':
                // forward only, inside the program: every run ends
                ok = v > pc && v < n;
                break;
            case 'n':
                ok = v >= 1;
                break;
            case 'p':
                // With no inputs, any image operand is refused.
                ok = v < nInputs;
                break;
            default: // immediates
                break;
            }
            if (!ok)
                code.fail("instruction " + std::to_string(pc) + ": operand " + "dabc"[f] + " = " + std::to_string(v) +
                          " is out of range");
        }
    }
    // Together with the forward-only jumps this keeps execute from running past the last
    // instruction. The count is at least 1, so back() exists.
    if (p.code.back().op != OP_END)
        code.fail("the program does not end with END");
    code.end();
    // later minor versions may add sections after the code: skipped
    while (file.remaining() > 0) {
        // The tag is not looked at, but the length must still fit, so a tail shorter than 8 bytes
        // or a cut-off section fails.
        file.need(8);
        file.u32();
        file.skip(file.u32());
    }
}

} // namespace

bool read(const unsigned char* data, std::size_t size, Program& program, std::string& error) {
    // Clears what the caller passed in. After a failure the program may be partly filled and must
    // not be run.
    program = Program();
    // A null pointer with size 0 goes on to readAll, which rejects it as too short before touching
    // the data.
    if (!data && size > 0) {
        error = "no data";
        return false;
    }
    try {
        readAll(data, size, program);
    } catch (const Failure& f) {
        error = f.what;
        return false;
    }
    error.clear();
    return true;
}

} // namespace Vnj
} // namespace Tansic
} // namespace QEL
