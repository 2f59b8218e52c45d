// Codec list tool: no arguments, no output, exit status 0.
#include "Vidcatalog.h"

int main() { return VidcatalogMain(); }
