#pragma once

#include <cstdint>
#include <string>

// The patient code that goes with the offline batch being collected, and its type, for the whole process: the
// code screen sets them, and they are forgotten with the batch.
class PatientCode {
 public:
  // What the user chose for the code.
  enum Type : int32_t { kNotChosen = -1, kEntered = 0, kNoCode = 1, kNewCode = 2 };

  static std::string getCode();
  static int32_t getCodeType();
  static void setCode(std::string code, int32_t type);
  // An empty code, not chosen.
  static void resetCode();

 private:
  static std::string code;
  static int32_t type;
};
