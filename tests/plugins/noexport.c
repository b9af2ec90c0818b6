/* A shared object that is no module: it lacks TALVOPlugInCreate. Compiled as
 * C, it also checks that the SDK header builds as C with its record sizes. */
#include "talvoplugin.h"

TALVO_EXPORT int32_t SomethingElse(void)
{
    return (int32_t)sizeof(TPlugInInfoRec);
}
