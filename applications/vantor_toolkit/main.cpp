// Entry of the toolkit: wxWidgets creates the one VNTApplication.
#include <wx/app.h>

#include "applications/vantor_toolkit/VNTApplication.h"

int main(int argc, char** argv) {
    wxApp::SetInstance(new VNTApplication());
    return wxEntry(argc, argv);
}
