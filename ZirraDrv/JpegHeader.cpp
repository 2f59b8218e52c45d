// NOT YET BUILT: JPEG header builder. Each body answers as a camera that does not
// support the operation (nothing read or written, 2 where a code is returned).
// Replaced by the real code.
#include "Services.h"
#include "ZrCamera.h"

int KCreateHeader(int, int, int, int, uint8_t*, int* length)
{
    if (length)
        *length = 0;
    return 1;
}
int JpegQualityToScaleFactor(int) { return 0; }
