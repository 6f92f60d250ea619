/* A host of libqeldb.so: creates the database SHOP, gives it the tablespace
 * SHOP and the user ANNA, then, as ANNA, commits a transaction and runs a
 * SELECT. Built against the installed header and library only.
 *
 *   QELDB_HOME=HOME host SHOP.dbd
 *
 * HOME/qelsrv.xml names dbhome, archivehome and initadminpsw (see the
 * README); SHOP.dbd is the dictionary qeldb_dict writes from shop.qdd. */
#define _POSIX_C_SOURCE 200112L /* gethostname, getppid */
#include <qeldb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#pragma pack(push, 1)
typedef struct Customer { /* record type 10000 of SHOP, as shop.qdd says */
  int32_t id;             /* field 0, the unique key */
  char name[21];          /* field 1 */
} Customer;
#pragma pack(pop)

enum { kShop = 20, kCustomer = 10000, kId = 0 }; /* the first tablespace opens into slot 20 */

static int Ok(const char* step, uint32_t status) {
  printf("%s: %u (%s)\n", step, (unsigned)status, QeldbStatusText(status));
  return status == 0;
}

/* Logs `name` on to SHOP as a client of the process that started this
 * program: a client of another process than the library's is an outside
 * client, whom the database's service session serves. */
static uint32_t LogOn(const char* name, const char* password, uint32_t* user) {
  QeldbLogonRecord logon;
  uint32_t status = SrvCreateDbHandler(user);
  if (status != 0) return status;
  memset(&logon, 0, sizeof logon);
  logon.recordSize = QELDB_LOGON_RECORD_SIZE;
  logon.clientLevel = 1;
  strcpy(logon.userName, name);
  gethostname(logon.computer, 15); /* at most 15 characters */
  strcpy(logon.databaseName, "SHOP");
  strcpy(logon.rotationCode, "1234");
  strcpy(logon.openMode, "s"); /* shared */
  strcpy(logon.password, password);
  logon.processId = (uint32_t)getppid();
  logon.taskSetting = 10; /* lock time-out, seconds */
  return SrvInitUserEx(*user, &logon);
}

/* Runs SQL text on the library's worker thread and prints its result text.
 * A statement that fails still answers 0: the text tells. */
static uint32_t Sql(uint32_t user, const char* text) {
  QelThread* thread = NULL;
  uint32_t request = 0;
  void* block = NULL;
  char* result = NULL;
  uint32_t status = SrvSqlOperation(user, text, 71, &thread, &request, &block);
  if (status != 0) return status;
  QelWaitThread(thread, 0xFFFFFFFFu);
  QelCloseThread(thread);
  status = (uint32_t)((uintptr_t*)block)[QELDB_JOB_STATUS];
  SrvFreePtr(block);
  if (SrvSqlGetResultText(user, &result) == 0) printf("  %s\n", result);
  SrvFreePtr(result);
  return status;
}

/* The tablespace SHOP with the dictionary at `path`, and the user ANNA, made
 * by the administrator that SrvCreateDatabase made. */
static int Prepare(const char* path) {
  static unsigned char image[1 << 16];
  FILE* file = fopen(path, "rb");
  size_t size = file != NULL ? fread(image, 1, sizeof image, file) : 0;
  uint32_t admin = 0;
  int ok;
  if (file != NULL) fclose(file);
  ok = Ok("read the dictionary", size > 0 ? 0 : SrvErrFileRead) &&
       Ok("log SUPERVISOR on", LogOn("SUPERVISOR", "Admin_pw1", &admin)) &&
       Ok("add the tablespace SHOP", SrvRestructure(admin, "SHOP", image, (uint32_t)size)) &&
       Ok("make the user ANNA", Sql(admin, "CREATE USER ANNA IDENTIFIED BY anna_pw;"));
  SrvLogoffUser(admin);
  return ok;
}

/* Three customers in one transaction that holds CUSTOMER for writing. */
static int Insert(uint32_t user) {
  const char* names[3] = {"Ada", "Grace", "Edsger"};
  uint8_t lock[9]; /* {u32 database slot, u32 record type, 'w'} */
  const int32_t slot = kShop, table = kCustomer;
  uint32_t status;
  int i;
  memcpy(lock, &slot, 4);
  memcpy(lock + 4, &table, 4);
  lock[8] = 'w';
  if (!Ok("begin", SrvBeginTransaction(user, "NEW", sizeof lock, lock))) return 0;
  for (i = 0, status = 0; i < 3 && status == 0; ++i) {
    Customer c;
    void* record = &c;
    memset(&c, 0, sizeof c);
    c.id = i + 1;
    strcpy(c.name, names[i]);
    status = SrvNewRec(user, kShop, kCustomer, sizeof c, &record);
  }
  Ok("insert", status);
  return Ok(status == 0 ? "commit" : "abort", SrvEndTransaction(user, status == 0)) && status == 0;
}

/* The rows of a SELECT: whole CUSTOMER records. */
static int Select(uint32_t user) {
  int32_t database = 0, table = 0;
  void* rows = NULL;
  char* fields = NULL;
  uint32_t size = 0, i;
  int ok = Ok("select", Sql(user, "SELECT * FROM SHOP.CUSTOMER WHERE ID >= 2 ORDER BY NAME;")) &&
           Ok("its rows", SrvSqlGetResult(user, &database, &table, &rows, &size, &fields));
  for (i = 0; ok && i + sizeof(Customer) <= size; i += sizeof(Customer)) {
    Customer c;
    memcpy(&c, (const char*)rows + i, sizeof c);
    printf("  %d %s\n", (int)c.id, c.name);
  }
  SrvFreePtr(rows);
  SrvFreePtr(fields);
  return ok && size == 2 * sizeof(Customer);
}

int main(int argc, char** argv) {
  uint32_t anna = 0;
  int ok;
  if (argc != 2) {
    fprintf(stderr, "usage: host SHOP.dbd\n");
    return 2;
  }
  /* Its folder dbhome/SHOP/, its SYSDB and its administrator SUPERVISOR. */
  if (!Ok("create the database SHOP", SrvCreateDatabase(0, "SHOP", "", "")) || !Prepare(argv[1])) return 1;
  ok = Ok("log ANNA on", LogOn("ANNA", "anna_pw", &anna)) &&
       Ok("open SHOP", SrvOpenDbExA(anna, kShop, "SHOP", 0)) && Insert(anna) && Select(anna);
  SrvLogoffUser(anna);
  return ok ? 0 : 1;
}
