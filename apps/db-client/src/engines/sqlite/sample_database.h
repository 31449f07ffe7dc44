#pragma once

// The built-in sample database: a small music shop (artists, albums, genres, tracks, customers,
// invoices and the view track_catalog) that every new workspace can browse and query without a
// server. It lives in memory and is rebuilt from these two scripts on every open, so changes made
// to it never survive a reconnect. All names of people and bands in it are invented.

namespace db_client {

/// Creates the tables, then the indexes, then the view; one batch of statements.
extern const char* const SAMPLE_SCHEMA_SCRIPT;

/// Inserts the rows, table by table; one batch of statements, run after the schema script.
extern const char* const SAMPLE_DATA_SCRIPT;

/// The query the demonstration workspace runs on the sample database and shows in its editor: albums
/// with their artists, best rated first. Four lines, no trailing line feed.
extern const char* const SAMPLE_QUERY;

} // namespace db_client
