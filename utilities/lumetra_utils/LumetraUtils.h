#pragma once
// Registration of the program's own node kinds with the shared node registry.

namespace QEL::Lumetra {

// Registers the program's node factories, each under its metadata (vendor
// "Morvane", version 1, empty description). Called once, after the
// libraries below it started. Without a started registry nothing happens.
void initializeLumetraUtils();

} // namespace QEL::Lumetra
