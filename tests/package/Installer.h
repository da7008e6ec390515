#pragma once

// Windows Installer as a fleet's deployment drives it: msiexec, silent, and
// what it has registered, read through its API.

#include <string>
#include <vector>

namespace installer {

// msiexec's exit code for the given arguments, run without any UI.
unsigned long Msiexec(const std::string& arguments);
unsigned long Install(const std::string& package);
unsigned long Uninstall(const std::string& productCode, const std::string& properties = "");

// The product codes installed under the upgrade code.
std::vector<std::string> RelatedProducts(const std::string& upgradeCode);
// An installed product's property, such as INSTALLPROPERTY_PUBLISHER.
std::string ProductInfo(const std::string& productCode, const char* property);
// A property of a package file, such as its ProductCode.
std::string PackageProperty(const std::string& package, const std::string& property);

// Removes every product of the upgrade code, so that a test starts and ends
// with none, whatever an earlier run left.
void RemoveAll(const std::string& upgradeCode);

} // namespace installer
