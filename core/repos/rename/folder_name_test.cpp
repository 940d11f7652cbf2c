#include "core/repos/rename/folder_name.h"

#include <gtest/gtest.h>


using repo_rename::is_reserved_device_name;
using repo_rename::validate_folder_name;

TEST(FolderName, Causes) {
  struct Case {
    std::string name, cause;
  };
  const std::vector<Case> refused = {
      {"", "no puede estar vacio"},
      {".", "no puede ser '.' ni '..'"},
      {"..", "no puede ser '.' ni '..'"},
      {"...", "no puede terminar en espacio ni en punto"},
      {"name.", "no puede terminar en espacio ni en punto"},
      {"name ", "no puede terminar en espacio ni en punto"},
      {"   ", "no puede terminar en espacio ni en punto"},
      {"nul.", "no puede terminar en espacio ni en punto"},
      {"tab\t", "caracter invalido '\t'"},
      {"a:b", "caracter invalido ':'"},
      {"a>b<c", "caracter invalido '>'"},
      {"a<b>c", "caracter invalido '<'"},
      {std::string("nul\0x", 5), std::string("caracter invalido '\0'", 21)},
      {"x\x1f", "caracter invalido '\x1f'"},
      {"back\\slash", "caracter invalido '\\'"},
      {"sl/ash", "caracter invalido '/'"},
      {"q\"uote", "caracter invalido '\"'"},
      {"st*r", "caracter invalido '*'"},
      {"wh?", "caracter invalido '?'"},
      {"pi|pe", "caracter invalido '|'"},
      {"CON", "'CON' es un nombre reservado de Windows"},
      {"con.txt", "'con' es un nombre reservado de Windows"},
      {"Com3.tar.gz", "'Com3' es un nombre reservado de Windows"},
      {"lpt1.x", "'lpt1' es un nombre reservado de Windows"},
      {"NUL.json", "'NUL' es un nombre reservado de Windows"},
  };
  for (const auto& c : refused) {
    auto r = validate_folder_name(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), errors::CoreError(errors::InvalidFolderName{.name = c.name, .cause = c.cause})) << c.name;
    EXPECT_FALSE(repo_rename::is_valid_folder_name(c.name));
  }
  for (std::string ok : {".git", ".hidden", "console", "com10", "com0", " nul", "lpt", "comx", "Ünïcødé 名前",
                         "a\x7f", " leading", "MixedCase", "con-tools", "aux_"}) {
    EXPECT_TRUE(validate_folder_name(ok)) << ok;
    EXPECT_TRUE(repo_rename::is_valid_folder_name(ok)) << ok;
  }
}

TEST(FolderName, ReservedDeviceNames) {
  for (std::string name : {"con", "PRN", "Aux", "nUl", "com1", "COM9", "lpt5", "LPT9"})
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  for (std::string name : {"com0", "com10", "lpt", "comx", "con.txt", "co", "", "com¹", "lpt\u0661", "cón"})
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
}
