// Registers the compiled-in images under ":/res/"; the applications call it first thing.
#pragma once

void ZrInitWidgetResources();
