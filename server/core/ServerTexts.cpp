/*
 * Each text is a function-local static: the first call converts it from UTF-8, threads arriving
 * meanwhile wait for that, and later calls get a reference to the same string.
 */
#include "server/core/ServerTexts.h"

#include "platform/CodePage.h"

namespace qel::texts {

const std::string& LockManagerClash() {
  static const std::string text =
      Utf8ToCp1250("RegLmgrName paraméterek ütköznek:\r\n\t%s a(z) %s\r\n\t%s a(z) %s\r\n");
  return text;
}

const std::string& LockManagerDiffers() {
  static const std::string text =
      Utf8ToCp1250("RegLmgrName azonos adatbázisokban eltérő:\r\n\t%s a(z) %s\r\n\t%s a(z) %s\r\n");
  return text;
}

const std::string& DataLinkNotCreated() {
  static const std::string text = Utf8ToCp1250("DataLink nem jött létre (%i - %s)\r\n");
  return text;
}

}  // namespace qel::texts
