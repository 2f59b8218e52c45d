// Marks the C functions a deliverable exports; everything else is built with hidden visibility.
#pragma once

#define ZR_EXPORT __attribute__((visibility("default")))
