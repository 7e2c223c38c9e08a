#pragma once
// The objects behind the public interfaces: the engine's shared state, databases and
// table-type recordsets.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/dao_engine.h"
#include "platform/db/probe_sql.h"
#include "platform/db/sqlite_support.h"

namespace db::detail {

// What outlives the engine object: the Errors list, shared by everything it opened.
struct EngineState {
    ErrorSink sink;
};

struct IndexInfo {
    std::string name;
    bool unique = false;
    std::vector<IndexPart> parts;
};

struct ColumnInfo {
    std::string name;
    bool isDate = false;  // declared DATE/TIME: text "YYYY-MM-DD HH:MM:SS" read as a date
};

struct TableInfo {
    std::string name;  // as the schema spells it
    std::vector<ColumnInfo> columns;
    std::vector<IndexInfo> indexes;
    bool withoutRowid = false;
};

class RecordsetImpl;

class DatabaseImpl : public Database, public std::enable_shared_from_this<DatabaseImpl> {
  public:
    DatabaseImpl(std::shared_ptr<EngineState> state, std::shared_ptr<Connection> conn,
                 std::string name, bool readOnly)
        : state_(std::move(state)),
          conn_(std::move(conn)),
          name_(std::move(name)),
          readOnly_(readOnly) {}
    ~DatabaseImpl() override { closeQuietly(); }

    const std::string& name() const override { return name_; }
    std::shared_ptr<Recordset> openRecordset(const std::string& table, int type,
                                             int options) override;
    void close() override;
    // For the engine's release: closes everything, never raises.
    void closeQuietly() noexcept;

    const std::shared_ptr<Connection>& connection() const { return conn_; }
    bool isOpen() const { return conn_ != nullptr; }

  private:
    void closeRecordsets() noexcept;

    std::shared_ptr<EngineState> state_;
    std::shared_ptr<Connection> conn_;
    std::string name_;
    bool readOnly_;
    std::vector<std::weak_ptr<RecordsetImpl>> recordsets_;
};

// Reads a table's columns and usable indexes; nullopt when there is no such table.
std::optional<TableInfo> loadTable(Connection& conn, const std::string& table);

// `owner` (the database) is kept alive by the recordset, as a recordset keeps its
// database in the original object model.
std::shared_ptr<RecordsetImpl> makeRecordset(std::shared_ptr<EngineState> state,
                                             std::shared_ptr<Connection> conn,
                                             std::shared_ptr<void> owner, TableInfo table,
                                             bool readOnly, int options);
void closeRecordsetQuietly(RecordsetImpl& rs) noexcept;
std::shared_ptr<Recordset> asRecordset(std::shared_ptr<RecordsetImpl> rs);

}  // namespace db::detail
