#include "plugin/plugin_instance.h"

int DetectionPluginInstance::RegisterModule()
{
    return 0;
}
