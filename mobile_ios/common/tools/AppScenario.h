#pragma once

#include "AppWorld.h"

#include <string>
#include <vector>

// The steps each instance runs through its window, as the program's scenario file takes them. The user calls the
// peer, and the peer answers when it rings.
class AppScenario {
 public:
  static AppScenario user(const AppWorld::Account& self, const AppWorld::Account& callee);
  static AppScenario peer(const AppWorld::Account& self);
  // The user calls the peer and stays in the call until the call ends without a hang-up (the peer lost), then is
  // back on the main screen.
  static AppScenario userLosingThePeer(const AppWorld::Account& self, const AppWorld::Account& callee);
  // Accepting the terms and logging in, then staying on the main screen.
  static AppScenario loggingIn(const AppWorld::Account& self);

  // The JSON array of the steps.
  std::string file() const;
  size_t size() const { return steps.size(); }
  // The index of the step that ends with the instance logged in and connected.
  size_t loggedIn() const { return loggedInStep; }
  // The index of the step that ends with the instance in the call.
  size_t inCall() const { return inCallStep; }
  // The files its screenshot steps write, in order ("01-terms.png", ...).
  const std::vector<std::string>& screenshots() const { return screenshotNames; }

 private:
  void add(std::string step) { steps.push_back(std::move(step)); }
  // A screenshot step, numbered in the order the scenario takes them.
  void shoot(const std::string& name);
  // Once the call is placed or answered: the in-call screen while the call is set up, then with the other's
  // pictures.
  void enterTheCall();
  // From the main screen, picks the callee and calls: the main screen until the callee answers.
  void call(const AppWorld::Account& callee);
  void logIn(const AppWorld::Account& self);

  std::vector<std::string> steps;
  std::vector<std::string> screenshotNames;
  size_t loggedInStep = 0;
  size_t inCallStep = 0;
};
