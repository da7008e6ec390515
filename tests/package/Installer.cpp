#include "Installer.h"

#include "support/RunProgram.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <stdexcept>

namespace installer {

unsigned long Msiexec(const std::string& arguments) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    unsigned long exitCode = 0;
    RunProgram("\"" + std::string(system) + "\\msiexec.exe\" " + arguments + " /qn", exitCode);
    return exitCode;
}

unsigned long Install(const std::string& package) {
    return Msiexec("/i \"" + package + "\"");
}

unsigned long Uninstall(const std::string& productCode, const std::string& properties) {
    return Msiexec("/x " + productCode + (properties.empty() ? "" : " " + properties));
}

std::vector<std::string> RelatedProducts(const std::string& upgradeCode) {
    std::vector<std::string> products;
    char product[39];
    for (DWORD i = 0; MsiEnumRelatedProductsA(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS;
         ++i)
        products.emplace_back(product);
    return products;
}

std::string ProductInfo(const std::string& productCode, const char* property) {
    char value[MAX_PATH] = "";
    DWORD size = sizeof value;
    if (MsiGetProductInfoA(productCode.c_str(), property, value, &size) != ERROR_SUCCESS)
        return "";
    return value;
}

std::string PackageProperty(const std::string& package, const std::string& property) {
    PMSIHANDLE database;
    if (MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open " + package);
    PMSIHANDLE view;
    const std::string query = "SELECT `Value` FROM `Property` WHERE `Property`='" + property + "'";
    PMSIHANDLE record;
    if (MsiDatabaseOpenViewA(database, query.c_str(), &view) != ERROR_SUCCESS ||
        MsiViewExecute(view, 0) != ERROR_SUCCESS || MsiViewFetch(view, &record) != ERROR_SUCCESS)
        throw std::runtime_error("no property " + property + " in " + package);
    char value[256] = "";
    DWORD size = sizeof value;
    MsiRecordGetStringA(record, 1, value, &size);
    return value;
}

void RemoveAll(const std::string& upgradeCode) {
    for (const std::string& product : RelatedProducts(upgradeCode))
        if (Uninstall(product) != ERROR_SUCCESS)
            throw std::runtime_error("cannot remove " + product);
}

} // namespace installer
