// Registration of the widgets' resource bundle (the library is static, so it is done by call).
#include "WidgetResources.h"

#include <QtCore/qglobal.h>

static void InitBundle() { Q_INIT_RESOURCE(zrwidgets); }

void ZrInitWidgetResources() { InitBundle(); }
