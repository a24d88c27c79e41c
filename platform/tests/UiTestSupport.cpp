/*
 * Builds the layouts path that the UiTest fixture copies from.
 */
#include "UiTestSupport.h"

namespace ui_test {

std::filesystem::path sourceLayouts() { return std::filesystem::path(VISIO_PLATFORM_TEST_RESOURCES) / "layouts"; }

}  // namespace ui_test
