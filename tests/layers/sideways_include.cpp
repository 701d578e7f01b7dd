// Compiled only by the layers_compiler_refuses test: a media dialog reaching a device dialog's
// header must not compile, because the media dialogs do not link the device dialogs.
#include "NetworkSetting.h"
