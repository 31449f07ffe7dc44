/*
 * Holds the SQL text of the built-in sample database as three constant C strings: a schema script,
 * a data script and a demonstration query. open_sample_database opens an in-memory SQLite database
 * and hands the two scripts to execute_script, which runs each whole batch through sqlite3_exec.
 * The schema runs first and the data second, because the inserts need the tables to exist. A
 * failing statement stops its batch and fails the open with SQLite's message. Raw string literals
 * keep quotes, line feeds and non-ASCII names exactly as written.
 */
#include "engines/sqlite/sample_database.h"

namespace db_client {

const char* const SAMPLE_SCHEMA_SCRIPT = R"sql(
CREATE TABLE artists (
    artist_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    country TEXT,
    founded INTEGER
);
CREATE TABLE albums (
    album_id INTEGER PRIMARY KEY,
    title TEXT NOT NULL,
    artist_id INTEGER NOT NULL REFERENCES artists(artist_id),
    release_date DATE,
    rating REAL
);
CREATE TABLE genres (
    genre_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE tracks (
    track_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    album_id INTEGER REFERENCES albums(album_id),
    genre_id INTEGER REFERENCES genres(genre_id),
    duration_ms INTEGER NOT NULL,
    unit_price NUMERIC(10,2) NOT NULL DEFAULT 0.99,
    explicit BOOLEAN NOT NULL DEFAULT 0,
    composer TEXT
);
CREATE TABLE customers (
    customer_id INTEGER PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT NOT NULL UNIQUE,
    city TEXT,
    country TEXT,
    signup_at DATETIME
);
CREATE TABLE invoices (
    invoice_id INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
    invoice_date DATETIME NOT NULL,
    total NUMERIC(10,2) NOT NULL
);

CREATE INDEX idx_albums_artist ON albums(artist_id);
CREATE INDEX idx_tracks_album ON tracks(album_id);
CREATE INDEX idx_tracks_genre ON tracks(genre_id);
CREATE INDEX idx_invoices_customer ON invoices(customer_id);
CREATE INDEX idx_customers_country ON customers(country);

CREATE VIEW track_catalog AS
SELECT t.track_id,
       t.name AS track,
       ar.name AS artist,
       al.title AS album,
       g.name AS genre,
       t.unit_price
FROM tracks t
LEFT JOIN albums al ON al.album_id = t.album_id
LEFT JOIN artists ar ON ar.artist_id = al.artist_id
LEFT JOIN genres g ON g.genre_id = t.genre_id;
)sql";

// Rows go in parent tables first, with explicit ids, so that every artist_id, album_id, genre_id
// and customer_id refers to a row already inserted. NULLs sit in text, real, datetime and
// REFERENCES-free columns. Examples are artist 5's country, album 6's rating, several composers,
// customer 4's city and customer 6's signup_at.
const char* const SAMPLE_DATA_SCRIPT = R"sql(
INSERT INTO genres (genre_id, name) VALUES
    (1, 'Rock'),
    (2, 'Jazz'),
    (3, 'Electronic'),
    (4, 'Classical'),
    (5, 'Hip-Hop'),
    (6, 'Ambient');

INSERT INTO artists (artist_id, name, country, founded) VALUES
    (1, 'Fjällsken Ensemble', 'SE', 2011),
    (2, 'The Glasshouse Tides', 'GB', 1998),
    (3, 'Osu Brass Collective', 'GH', 2015),
    (4, 'Dämmerung Quartett Wien', 'AT', 1987),
    (5, 'Null Carrier', NULL, 2019),
    (6, 'Nevsky Velvet Trio', 'RU', 2008),
    (7, 'The Mercer Street Swingtet', 'US', 1976);

INSERT INTO albums (album_id, title, artist_id, release_date, rating) VALUES
    (1, 'Northern Skies', 1, '2014-05-02', 4.6),
    (2, 'Glass Horizon', 2, '2001-11-20', 4.1),
    (3, 'Highlife Forever', 3, '2017-03-10', 4.8),
    (4, 'Strings at Dusk', 4, '1995-09-01', 4.9),
    (5, 'Signal Bloom', 5, '2020-07-15', 3.9),
    (6, 'Cold Static', 5, '2022-02-28', NULL),
    (7, 'Velvet Hours', 6, '2010-12-05', 4.3),
    (8, 'Big Band Revival', 7, '1981-06-14', 4.0);

INSERT INTO tracks (track_id, name, album_id, genre_id, duration_ms, unit_price, explicit, composer) VALUES
    (1, 'First Light', 1, 6, 254000, 0.99, 0, 'L. Fjällsten'),
    (2, 'Polar Drift', 1, 3, 301500, 0.99, 0, 'L. Fjällsten'),
    (3, 'Borealis', 1, 6, 420000, 1.29, 0, NULL),
    (4, 'Meridian Line', 2, 1, 198000, 0.99, 0, 'R. Ashcombe'),
    (5, 'Glasswork', 2, 1, 233000, 0.99, 1, 'R. Ashcombe'),
    (6, 'Accra Nights', 3, 5, 210000, 0.99, 0, 'K. Mensarh'),
    (7, 'Highlife Forever', 3, 5, 265000, 1.29, 0, 'K. Mensarh'),
    (8, 'Adagio in G', 4, 4, 512000, 1.49, 0, 'F. Halbritter'),
    (9, 'Nocturne', 4, 4, 388000, 1.49, 0, 'F. Halbritter'),
    (10, 'Bloom', 5, 3, 276000, 0.99, 0, NULL),
    (11, 'Decay', 6, 3, 244000, 0.99, 1, NULL),
    (12, 'White Noise', 6, 6, 600000, 0.79, 0, NULL),
    (13, 'Velvet Hours', 7, 2, 329000, 1.29, 0, 'I. Varlamova'),
    (14, 'Midnight Rail', 7, 2, 287000, 1.29, 0, 'I. Varlamova'),
    (15, 'Swing Street', 8, 2, 201000, 0.99, 0, 'D. Whitcombe');

INSERT INTO customers (customer_id, first_name, last_name, email, city, country, signup_at) VALUES
    (1, 'Halina', 'Brzezicka', 'halina.brzezicka@example.com', 'Gdańsk', 'PL', '2023-01-12 09:30:00'),
    (2, 'Tomé', 'Arvoredo', 'tome.arvoredo@example.com', 'Porto', 'PT', '2023-02-03 14:05:00'),
    (3, 'Aiko', 'Tsukimura', 'aiko.tsukimura@example.com', 'Sapporo', 'JP', '2023-02-19 22:11:00'),
    (4, 'Linnea', 'Västerholm', 'linnea.vasterholm@example.com', NULL, 'SE', '2023-03-30 08:45:00'),
    (5, 'Devika', 'Ranganathan', 'devika.ranganathan@example.com', 'Pune', 'IN', '2023-04-22 17:20:00'),
    (6, 'Jonas', 'Feldkamp', 'jonas.feldkamp@example.com', 'Leipzig', 'DE', NULL);

INSERT INTO invoices (invoice_id, customer_id, invoice_date, total) VALUES
    (1, 1, '2023-05-01 10:00:00', 3.96),
    (2, 1, '2023-06-14 11:30:00', 1.29),
    (3, 2, '2023-05-21 09:15:00', 2.58),
    (4, 3, '2023-07-02 20:00:00', 4.47),
    (5, 4, '2023-07-19 12:40:00', 0.79),
    (6, 5, '2023-08-05 16:05:00', 2.28),
    (7, 2, '2023-08-30 13:00:00', 1.49);
)sql";

// Adjacent literals join into one four-line query. Every album's artist_id matches an artist, so
// the inner join keeps all 8 albums. SQLite sorts NULL last in a descending order. Worked through,
// 'Strings at Dusk' (4.9) comes first, then 'Highlife Forever' (4.8), and 'Cold Static' with its
// NULL rating comes last.
const char* const SAMPLE_QUERY = "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
                                 "FROM albums al\n"
                                 "JOIN artists ar ON ar.artist_id = al.artist_id\n"
                                 "ORDER BY al.rating DESC;";

} // namespace db_client
