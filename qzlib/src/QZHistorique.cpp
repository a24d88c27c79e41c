#include "QZHistorique.h"

QZHistorique::~QZHistorique() = default;
