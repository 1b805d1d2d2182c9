#pragma once
// The sign-in user: made from the options on a first start, kept from the
// data folder on later ones.

#include <string>
#include <vector>

namespace nimb::devserver {

struct Store;

// Creates the user from the options' e-mail and password.
void createUser(Store& s);
// What the options name that the stored user does not take, as warnings.
std::vector<std::string> checkStoredUser(const Store& s);

}  // namespace nimb::devserver
