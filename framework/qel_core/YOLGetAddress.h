#pragma once
// The base library's get-address procedure, carried from the program (which
// starts the base library) to the libraries that look its procedures up.
namespace QEL {

// (interface name, selector, procedure-type name) -> procedure address, or
// null when the library does not offer it.
typedef void* (*YOLGetAddressProc)(const char* interfaceName, const char* selector, const char* procTypeName);

void SetYOLGetAddressProc(YOLGetAddressProc proc);
// The procedure stored last, or null.
YOLGetAddressProc GetYOLGetAddressProc();

} // namespace QEL
