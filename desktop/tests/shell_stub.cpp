// The shell stand-in is a QObject: moc finds its header beside this file.
#include "desktop/tests/shell_stub.h"
