#include "CWhiteBoardDoc.h"

CWhiteBoardDoc::CWhiteBoardDoc() = default;

CWhiteBoardDoc::~CWhiteBoardDoc() = default;
