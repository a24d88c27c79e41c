#include "ZenMsgType.h"

ZenMsgType::~ZenMsgType() = default;
