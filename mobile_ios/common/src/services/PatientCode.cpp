/*
 * Keeps one process-wide code and type, replaced together by setCode; until the first call the
 * code is empty and not chosen.
 */
#include "PatientCode.h"

#include <utility>

std::string PatientCode::code;
int32_t PatientCode::type = PatientCode::kNotChosen;

std::string PatientCode::getCode() { return code; }

int32_t PatientCode::getCodeType() { return type; }

void PatientCode::setCode(std::string newCode, int32_t newType) {
  code = std::move(newCode);
  type = newType;
}

void PatientCode::resetCode() { setCode({}, kNotChosen); }
