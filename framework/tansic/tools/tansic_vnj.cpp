// tansic_vnj: writes kernel files as byte code, the way the editor exports
// them, and reads byte-code files back.
//   tansic_vnj export kernel.vnk out.vnj   compile, simplify swizzles, check
//                                          for the player, write the file
//   tansic_vnj check file.vnj...           read each file and run it once
// Exit status: 0 on success, 1 when a kernel or file is refused, 2 on a
// usage or file error.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qel_core/Exceptions.h"
#include "tansic/Analyzers.h"
#include "tansic/Kernel.h"
#include "tansic/backends/QBCBackEnd.h"
#include "tansic/bytecode/VnjInterpreter.h"

using namespace QEL::Tansic;

namespace {

// Both commands hold whole files in memory, loaded by readFile. Exporting passes the kernel
// through the front end, the swizzle pass and the player check, going on only while it stays
// valid, and then writes the back end's bytes. Checking parses the bytes into a program and
// interprets it on small uniform images, so a file must both parse and run to pass. main picks the
// command and returns its result as the exit status.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    // An empty file puts no characters in, which marks only ss as failed; out becomes empty and
    // the result is still true.
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

int exportKernel(const std::string& source, const std::string& target) {
    std::string text;
    if (!readFile(source, text)) {
        std::cerr << source << ": cannot be read\n";
        return 2;
    }
    boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(text, {}, Definitions()).kernel();
    if (k->isValid())
        SwizzleSimplifier().analyze(k);
    if (k->isValid())
        QBCKernelAnalyzer().analyze(k);
    // Printed before the validity test, so warnings on a valid kernel are shown too without
    // changing the status.
    if (!k->errorsAndWarnings().empty())
        std::cerr << source << ":\n"
                  << k->errorsAndWarnings();
    if (!k->isValid())
        return 1;
    std::vector<unsigned char> bytes;
    try {
        bytes = QBCPerPixelFunctionsBackEndCompiler(k).perPixelCompiledFunctions().binaryProgram();
    } catch (const QEL::LogicalException& e) {
        std::cerr << source << ": " << e.what() << "\n";
        return 1;
    }
    // Opened only once the byte code exists, so a refused kernel leaves an earlier target file
    // untouched.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test below catches late write errors as well as a failed
    // open.
    out.close();
    if (!out) {
        std::cerr << target << ": cannot be written\n";
        return 2;
    }
    return 0;
}

int checkFile(const std::string& path) {
    std::string text;
    if (!readFile(path, text)) {
        std::cerr << path << ": cannot be read\n";
        return 2;
    }
    Vnj::Program program;
    std::string error;
    if (!Vnj::read(reinterpret_cast<const unsigned char*>(text.data()), text.size(), program, error)) {
        std::cerr << path << ": " << error << "\n";
        return 1;
    }
    Vnj::Interpreter interpreter(program);
    std::vector<Vnj::Image> inputs(program.inputs.size());
    for (Vnj::Image& img : inputs) {
        img.width = img.height = 4;
        // 4 x 4 pixels with 4 floats each make 64 values.
        img.rgba.assign(64, 0.5f);
    }
    Vnj::Image out;
    out.width = out.height = 4;
    if (!interpreter.run(inputs, out, error)) {
        std::cerr << path << ": " << error << "\n";
        return 1;
    }
    std::cout << path << ": kernel " << program.name << ", " << program.inputs.size() << " inputs, "
              << program.parameters.size() << " parameters, " << program.code.size() << " instructions\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "export")
        return exportKernel(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "check") {
        int worst = 0;
        // A refused file does not stop the loop; results 0, 2 and 1 give exit status 2.
        for (std::size_t i = 1; i < args.size(); ++i)
            worst = std::max(worst, checkFile(args[i]));
        return worst;
    }
    std::cerr << "usage: tansic_vnj export kernel.vnk out.vnj | tansic_vnj check file.vnj...\n";
    return 2;
}
