/* A host of libqeldb.so, built against the installed header and library
 * only: logs a client on, opens the SHOP database, writes a customer, finds
 * it by its key and logs off. QELDB_HOME names the folder of qelsrv.xml. */
#define _POSIX_C_SOURCE 200112L /* gethostname, getpid */
#include <qeldb.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#pragma pack(push, 1)
typedef struct Customer { /* record type 10000 of SHOP */
  int32_t id;             /* field 0, the unique key */
  char name[21];          /* field 1 */
} Customer;
#pragma pack(pop)

static int Ok(const char* step, uint32_t status) {
  printf("%s: %u (%s)\n", step, (unsigned)status, QeldbStatusText(status));
  return status == 0;
}

int main(void) {
  uint32_t user = 0;
  if (!Ok("SrvCreateDbHandler", SrvCreateDbHandler(&user))) return 1;

  /* The client is this process on this computer. */
  QeldbLogonRecord logon;
  memset(&logon, 0, sizeof logon);
  logon.recordSize = QELDB_LOGON_RECORD_SIZE;
  logon.clientLevel = 1;
  strcpy(logon.userName, "HOST");
  gethostname(logon.computer, 15); /* at most 15 characters */
  strcpy(logon.databaseName, "SHOP");
  strcpy(logon.rotationCode, "1234");
  strcpy(logon.openMode, "s");
  logon.processId = (uint32_t)getpid();
  logon.taskSetting = 10;
  logon.dbPages = 20;
  logon.overflowPages = 5;
  if (!Ok("SrvInitUserEx", SrvInitUserEx(user, &logon))) return 1;

  const int32_t shop = 0, customer = 10000;
  int ok = Ok("SrvOpenDbEx", SrvOpenDbEx(user, shop, "SHOP")) &&
           Ok("SrvDefineKey", SrvDefineKey(user, shop, customer, 0));

  Customer c = {42, "Ada"};
  void* record = &c;
  ok = ok && Ok("SrvNewRec", SrvNewRec(user, shop, customer, sizeof c, &record));

  Customer wanted = {42, ""};
  record = &wanted;
  ok = ok && Ok("SrvFindRec", SrvFindRec(user, shop, customer, sizeof wanted, &record));
  if (ok) printf("found %d %s\n", (int)wanted.id, wanted.name);
  ok = ok && strcmp(wanted.name, "Ada") == 0;

  Customer missing = {7, ""};
  record = &missing;
  ok = ok && SrvFindRec(user, shop, customer, sizeof missing, &record) == SrvErrNotFound;

  ok = Ok("SrvLogoffUser", SrvLogoffUser(user)) && ok;
  return ok ? 0 : 1;
}
