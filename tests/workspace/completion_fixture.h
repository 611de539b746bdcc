/*
 * Builds catalogs in memory, so a completion test can run without a server. column and idColumn
 * describe single columns, table groups them with foreign keys and an optional row count, and
 * shopCatalog files the finished tables under the current schema. Each call returns a new catalog
 * by value, so a test can change its own.
 */
#pragma once
// The shop catalog the completion tests share: customers, orders (with a key to customers and an
// enumeration), order_items, products, a name that needs quoting and a non-BMP name.
#include <string>
#include <vector>

#include "core/schema/schema_catalog.h"

namespace quarn::test {

inline ColumnInfo column(std::string name, std::string type, std::string key = "", std::string extra = "") {
    // Braced initialisers are evaluated left to right, so key is compared before it is moved from.
    // "PRI" gives false here; any other key, the empty default included, gives true.
    return ColumnInfo{
        std::move(name), std::move(type), key != "PRI", std::move(key), std::nullopt, std::move(extra), ""};
}

inline TableInfo table(std::string schema, std::string name, std::vector<ColumnInfo> columns,
                       std::vector<ForeignKey> keys = {}, bool isView = false,
                       std::optional<std::int64_t> rows = std::nullopt) {
    return TableInfo{std::move(schema), std::move(name),    isView,         rows,
                     std::nullopt,      std::move(columns), std::move(keys)};
}

inline ColumnInfo idColumn() { return column("id", "int(11)", "PRI", "auto_increment"); }

// Tables in the order the server sorts their names.
inline SchemaCatalog shopCatalog() {
    SchemaCatalog c;
    c.schemas = {"information_schema", "mysql", "performance_schema", "shop", "sys"};
    c.currentSchema = "shop";
    // Only "shop" gets an entry here; the other four schemas are names alone. customers and orders
    // carry row counts, while the rest leave theirs unset, which is not the same as 0.
    c.tables["shop"] = {
        table("shop", "customers",
              {idColumn(), column("name", "varchar(100)"), column("email", "varchar(255)")}, {}, false, 1234),
        table("shop", "order_items",
              {idColumn(), column("order_id", "int(11)"), column("product_id", "int(11)"),
               column("quantity", "int(11)")}),
        table("shop", "orders",
              {idColumn(), column("customer_id", "int(11)", "MUL"),
               column("status", "enum('new','paid','shipped')"), column("created_at", "datetime")},
              {ForeignKey{"fk_orders_customer", {"customer_id"}, "shop", "customers", {"id"}}}, false,
              2'500'000),
        table("shop", "products",
              {idColumn(), column("name", "varchar(100)"), column("price", "decimal(10,2)")}),
        table("shop", "we`ird", {column("col;1", "int(11)"), column("x", "int(11)")}),
        table("shop", "\U0001D49Cccounts", {idColumn(), column("note\U0001F600", "text")}),
    };
    return c;
}

}  // namespace quarn::test
