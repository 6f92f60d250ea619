/* After host.c: revises the dictionary of SHOP's tablespace, which
 * SrvRestructure does with the installed tool dbrev, and checks that the
 * records came over and that the library is the header's version.
 *
 *   QELDB_HOME=HOME revise SHOP.dbd   (the revised dictionary) */
#define _POSIX_C_SOURCE 200112L /* gethostname, getppid */
#include <qeldb.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#pragma pack(push, 1)
/* Logs on to SHOP, restructures it with the dictionary image read from the file named on the
   command line, then opens the table and reads customer 2 back. The steps pass through Ok, which
   prints the status and turns it into a truth value, so the && chain stops at the first failure.
   The exit code is 0 when everything agreed, 1 after a failed step or check, and 2 for a wrong
   argument count or a file that did not open. */
typedef struct Customer { /* CUSTOMER as shop_revised.qdd says */
  int32_t id;
  char name[21];
  char city[17];
} Customer;
#pragma pack(pop)

static int Ok(const char* step, uint32_t status) {
  printf("%s: %u (%s)\n", step, (unsigned)status, QeldbStatusText(status));
  return status == 0;
}

static int VersionAgrees(void) {
  uint32_t flag = 0, version[4] = {0, 0, 0, 0};
  int ok = Ok("SrvGetQelVersion", SrvGetQelVersion(&flag, sizeof version, version));
  printf("library %u.%u.%u, header %d.%d.%d (%d)\n", (unsigned)version[0], (unsigned)version[1],
         (unsigned)version[2], QELDB_VERSION_MAJOR, QELDB_VERSION_MINOR, QELDB_VERSION_PATCH,
         QELDB_VERSION_NUMBER);
  /* The combined number must match its parts too: 1.2.3 would have to give 1002003. */
  return ok && version[0] == QELDB_VERSION_MAJOR && version[1] == QELDB_VERSION_MINOR &&
         version[2] == QELDB_VERSION_PATCH &&
         QELDB_VERSION_NUMBER ==
             QELDB_VERSION_MAJOR * 1000000 + QELDB_VERSION_MINOR * 1000 + QELDB_VERSION_PATCH;
}

int main(int argc, char** argv) {
  static unsigned char image[1 << 16];
  QeldbLogonRecord logon;
  uint32_t admin = 0, size = 0;
  Customer c;
  void* record = &c;
  FILE* file;
  size_t length;
  int ok;
  if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) return 2;
  length = fread(image, 1, sizeof image, file);
  fclose(file);

  memset(&logon, 0, sizeof logon);
  logon.recordSize = QELDB_LOGON_RECORD_SIZE;
  strcpy(logon.userName, "SUPERVISOR");
  gethostname(logon.computer, 15);
  strcpy(logon.databaseName, "SHOP");
  strcpy(logon.rotationCode, "1234");
  strcpy(logon.openMode, "s");
  strcpy(logon.password, "Admin_pw1");
  logon.processId = (uint32_t)getppid();
  /* The size check compares with the packed struct, 4 + 21 + 17 = 42 bytes, before a record is
     read into it. */
  ok = VersionAgrees() && Ok("reserve", SrvCreateDbHandler(&admin)) &&
       Ok("log SUPERVISOR on", SrvInitUserEx(admin, &logon)) &&
       Ok("revise SHOP", SrvRestructure(admin, "SHOP", image, (uint32_t)length)) &&
       Ok("open SHOP", SrvOpenDbExA(admin, 20, "SHOP", 0)) &&
       Ok("record size", SrvGetRecSize(admin, 20, 10000, &size)) && size == sizeof c &&
       Ok("key ID", SrvDefineKey(admin, 20, 10000, 0));
  /* Zeroed even when a step above failed, so the printf below has empty strings to show. */
  memset(&c, 0, sizeof c);
  /* The key value goes in through the same buffer that receives the record. */
  c.id = 2;
  ok = ok && Ok("find customer 2", SrvFindRec(admin, 20, 10000, sizeof c, &record)) &&
       strcmp(c.name, "Grace") == 0 && c.city[0] == '\0';
  printf("customer 2: %s, city \"%s\"\n", c.name, c.city);
  SrvLogoffUser(admin);
  return ok ? 0 : 1;
}
