-- The factory database's run records, PostgreSQL, schema version 1.
--   psql -v ON_ERROR_STOP=1 -d DATABASE -f postgresql.sql     (as the owner of the tables)
--
-- Each station inserts every run record of runs.csv once, as one row of
-- kv_runs, and never changes or removes one. Its database user needs INSERT
-- and SELECT on kv_runs and SELECT on kv_schema_version, nothing more: it
-- never creates or alters a table. SELECT lets it tell, after a lost answer,
-- a record that is already there (SQLSTATE 23505 on run_id, the same
-- record_sha256) from another record under the same id.
--
-- What a station sends: every journal column under its journal name ("user"
-- is a reserved word: quoted), an empty cell as NULL, text with the formula
-- guard taken off (the text that was recorded), times as written
-- ("2024-05-17T09:03:04.120Z"), numbers as written. Besides them:
--   station_utc_offset_minutes  the station's UTC offset when it made the
--                               record (local = UTC + offset); NULL for
--                               records written before stations sent it
--   record_sha256               SHA-256 of the journal line as written, CR LF included
--   board_key                   SHA-256 of the board's key (below); NULL without a board id
--   received_at                 set by the server, whatever is sent
--
-- The board key is the board id as every reader of the journal compares it
-- (BoardKey in journal/runclass.cpp): the cell's text with the guard taken
-- off, upper-cased without regard to locale: an all-ASCII id has a-z made
-- A-Z and nothing else; any other goes through the invariant locale's
-- upper-case table, one UTF-16 unit for one (so "ß" stays "ß"). Its UTF-8
-- is hashed: a board id of any length still fits an index.
--
-- Later versions: a column added to the journal (always at its end) becomes
-- a new schema version, with a step script (postgresql-1-to-2.sql, ...; see
-- README.md here) adding the column and the version's row. Stations of an
-- older version keep inserting without the new column, so every column added
-- later is nullable (or has a default).
--
-- ---- Run by an administrator, once per role (this file does not) ----------
-- A station's login:
--   CREATE ROLE kv_station LOGIN PASSWORD '...';
--   GRANT USAGE ON SCHEMA public TO kv_station;
--   GRANT SELECT, INSERT ON kv_runs TO kv_station;
--   GRANT SELECT ON kv_schema_version TO kv_station;
-- A reader (reports, dashboards) that never inserts:
--   CREATE ROLE kv_reader LOGIN PASSWORD '...';
--   GRANT USAGE ON SCHEMA public TO kv_reader;
--   GRANT SELECT ON kv_runs, kv_schema_version, kv_run_class, kv_first_pass_yield, kv_failures TO kv_reader;
-- ---------------------------------------------------------------------------

BEGIN;

CREATE TABLE kv_schema_version (
    version    int PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO kv_schema_version (version) VALUES (1);

CREATE TABLE kv_runs (
    -- Always a GUID (8-4-4-4-12 hex digits): a line without one is no record to any reader.
    run_id           uuid PRIMARY KEY,
    started_utc      timestamptz,
    ended_utc        timestamptz,
    -- Not checked against a list: a later version may end runs in ways this one does not know.
    outcome          text,
    failed_stage     text,
    failed_call      text,
    -- A device call's answer or a system error code: a signed 64-bit number.
    return_code      bigint,
    -- The first differing byte within the image file.
    mismatch_offset  bigint CHECK (mismatch_offset >= 0),
    detail           text,
    station          text,
    "user"           text,
    tool_version     text,
    library_sha256   char(64),
    loader_file      text,
    loader_bytes     bigint CHECK (loader_bytes >= 0),
    loader_sha256    char(64),
    writer_file      text,
    writer_bytes     bigint CHECK (writer_bytes >= 0),
    writer_sha256    char(64),
    writer_target    text,
    disk_file        text,
    disk_bytes       bigint CHECK (disk_bytes >= 0),
    disk_sha256      char(64),
    sysdisk_file     text,
    sysdisk_bytes    bigint CHECK (sysdisk_bytes >= 0),
    sysdisk_sha256   char(64),
    -- A stage's time is recorded once its first device call was made.
    loader_ms            numeric(12,3),
    loader_mbps          numeric(10,2),
    writer_ms            numeric(12,3),
    writer_mbps          numeric(10,2),
    disk_write_ms        numeric(12,3),
    disk_write_mbps      numeric(10,2),
    disk_verify_ms       numeric(12,3),
    disk_verify_mbps     numeric(10,2),
    sysdisk_write_ms     numeric(12,3),
    sysdisk_write_mbps   numeric(10,2),
    sysdisk_verify_ms    numeric(12,3),
    sysdisk_verify_mbps  numeric(10,2),
    board_id         text,

    station_utc_offset_minutes int CHECK (station_utc_offset_minutes BETWEEN -1440 AND 1440),
    received_at      timestamptz NOT NULL DEFAULT now(),
    record_sha256    char(64) NOT NULL CHECK (record_sha256 ~ '^[0-9a-f]{64}$'),
    board_key        char(64) CHECK (board_key ~ '^[0-9a-f]{64}$'),
    CHECK ((board_key IS NULL) = (coalesce(board_id, '') = ''))
);

CREATE INDEX kv_runs_board_key ON kv_runs (board_key);
CREATE INDEX kv_runs_station ON kv_runs (station);
CREATE INDEX kv_runs_ended_utc ON kv_runs (ended_utc);

-- The time of arrival is the server's: a station's clock may be wrong.
CREATE FUNCTION kv_runs_received_at() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.received_at := now();
    RETURN NEW;
END
$$;
CREATE TRIGGER kv_runs_received_at BEFORE INSERT ON kv_runs
    FOR EACH ROW EXECUTE FUNCTION kv_runs_received_at();

-- Each run as the journal's readers count it (journal/runclass.cpp): by its
-- outcome first, then by whether a stage's time is recorded. verified;
-- interrupted is failed however far it went; any other known failure is
-- failed when it reached the device, refused when it did not; cancelled, no
-- outcome or one this version does not know is not counted.
-- board: a run without a board id is a board of its own.
-- hour_utc: the UTC hour the run started in, the shift report's column;
-- hour_local: that hour in the station's time (a half-hour zone gives
-- 14:30); NULL for history rows without an offset, counted by hour_utc only.
CREATE VIEW kv_run_class AS
SELECT run_id, station, outcome, failed_stage, started_utc, ended_utc, station_utc_offset_minutes, received_at,
       coalesce(board_key::text, 'run ' || run_id::text) AS board,
       CASE
           WHEN outcome = 'verified' THEN 'verified'
           WHEN outcome = 'interrupted' THEN 'failed'
           WHEN outcome IN ('verify_mismatch', 'transfer_failed', 'device_not_found', 'file_error', 'library_error',
                            'not_approved')
               THEN CASE WHEN coalesce(loader_ms, writer_ms, disk_write_ms, disk_verify_ms, sysdisk_write_ms,
                                       sysdisk_verify_ms) IS NOT NULL
                         THEN 'failed' ELSE 'refused' END
           ELSE 'not_counted'
       END AS run_class,
       date_trunc('hour', started_utc AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS hour_utc,
       date_trunc('hour', started_utc AT TIME ZONE 'UTC')
           + make_interval(mins => station_utc_offset_minutes) AS hour_local
FROM kv_runs;

-- First-pass yield as the shift report counts it: each board (by board key)
-- once, at its first counted (verified or failed) run by start time, in that
-- run's station and hour; first_verified: those first runs that verified.
-- Runs without a start time are in no hour, as in the report.
CREATE VIEW kv_first_pass_yield AS
SELECT station, hour_utc, station_utc_offset_minutes AS utc_offset_minutes, hour_local,
       count(*) AS first_runs,
       count(*) FILTER (WHERE run_class = 'verified') AS first_verified,
       round(100.0 * count(*) FILTER (WHERE run_class = 'verified') / count(*), 1) AS first_pass_percent
FROM (SELECT *, row_number() OVER (PARTITION BY board ORDER BY started_utc, received_at, run_id) AS nth
      FROM kv_run_class
      WHERE run_class IN ('verified', 'failed') AND started_utc IS NOT NULL) counted
WHERE nth = 1
GROUP BY station, hour_utc, station_utc_offset_minutes, hour_local;

-- Failed runs (the class above: interrupted ones too, refused ones not) by
-- the stage named failed (NULL: before any stage) and the outcome, the
-- report's failure bars; by station and start hour, to be summed over any range.
CREATE VIEW kv_failures AS
SELECT station, hour_utc, station_utc_offset_minutes AS utc_offset_minutes, hour_local,
       failed_stage, outcome AS reason, count(*) AS runs
FROM kv_run_class
WHERE run_class = 'failed' AND started_utc IS NOT NULL
GROUP BY station, hour_utc, station_utc_offset_minutes, hour_local, failed_stage, outcome;

COMMIT;
