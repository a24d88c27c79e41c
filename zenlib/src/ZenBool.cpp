#include "ZenBool.h"

ZenBool::~ZenBool() = default;
