-- Axleon database: schema axl with its tables, the version function and the
-- notification triggers the server listens to. Load into an empty database:
--   psql -v ON_ERROR_STOP=1 -d <db> -f db/schema.sql -f db/seed.sql
\set ON_ERROR_STOP on
set client_min_messages = warning;

create schema axl;

-- Checked by the server at start-up: major and minor must equal its own.
create function axl.get_version() returns text
    language sql immutable
    as $$ select '1.0.0.18'::text $$;

-- Program modules a user may be granted (ids 1 to 5 are used by the client).
create table axl.prog_modules (
    pmd_id integer primary key,
    pmd_name varchar(50) not null
);

-- User accounts. usr_hash: lower-case hex SHA-256 of login and password as
-- the client sends it, or the server's salted form of it.
create table axl.users (
    usr_login varchar(200) not null,
    usr_last_name varchar(50),
    usr_first_name varchar(50),
    usr_middle_name varchar(50),
    usr_hash varchar(128),
    constraint pk_users primary key (usr_login)
);

create table axl.user_rights (
    usr_login varchar(200) not null,
    pmd_id integer not null,
    constraint user_rights_key primary key (usr_login, pmd_id),
    constraint user_rights_login_ref foreign key (usr_login)
        references axl.users (usr_login) on delete cascade,
    constraint user_rights_module_ref foreign key (pmd_id)
        references axl.prog_modules (pmd_id)
);

-- A deleted user loses every session at once: the session store of each
-- server listens on user_notify.
create function axl.notify_user_deleted() returns trigger
    language plpgsql
    as $$
begin
    perform pg_notify('user_notify',
        json_build_object('object', 'user_lock',
                          'operation', 'delete',
                          'usr_login', old.usr_login)::text);
    return old;
end
$$;

create trigger users_notify_delete
    after delete on axl.users
    for each row execute function axl.notify_user_deleted();

create table axl.load_sessions (
    lds_id bigserial primary key,
    lds_time timestamp,
    lds_filename text,
    lds_note text
);

create table axl.carriages (
    crg_num text primary key,
    crg_days integer null,
    crg_state integer not null default 0,
    crg_is_pub integer not null default 0
);

-- Accepted measurements, one per carriage and moment.
create table axl.measures (
    crg_num text not null,
    msr_time timestamp not null,
    lds_id bigint,
    msr_name text,
    msr_rw_code text,
    msr_vervalue numeric,
    msr_millage integer,
    msr_speed integer,
    msr_tgl1 double precision,
    msr_tgr1 double precision,
    msr_tgl2 double precision,
    msr_tgr2 double precision,
    msr_tgl3 double precision,
    msr_tgr3 double precision,
    msr_tgl4 double precision,
    msr_tgr4 double precision,
    msr_tol1 double precision,
    msr_tor1 double precision,
    msr_tol2 double precision,
    msr_tor2 double precision,
    msr_tol3 double precision,
    msr_tor3 double precision,
    msr_tol4 double precision,
    msr_tor4 double precision,
    stt_id integer null,
    msr_start_code text null,
    msr_stop_code text null,
    msr_uncertain text null,
    constraint measures_carriage_time unique (crg_num, msr_time)
);
create index measures_load_session on axl.measures (lds_id);

-- Measurements rejected as doubtful, until restored.
create table axl.err_measures (
    crg_num text not null,
    erm_time timestamp not null,
    lds_id bigint,
    erm_name text,
    erm_rw_code text,
    erm_vervalue numeric,
    erm_millage integer,
    erm_speed integer,
    erm_tgl1 double precision,
    erm_tgr1 double precision,
    erm_tgl2 double precision,
    erm_tgr2 double precision,
    erm_tgl3 double precision,
    erm_tgr3 double precision,
    erm_tgl4 double precision,
    erm_tgr4 double precision,
    erm_tol1 double precision,
    erm_tor1 double precision,
    erm_tol2 double precision,
    erm_tor2 double precision,
    erm_tol3 double precision,
    erm_tor3 double precision,
    erm_tol4 double precision,
    erm_tor4 double precision,
    erm_is_restored integer not null default 0,
    erm_start_code text null,
    erm_stop_code text null,
    erm_uncertain text null,
    constraint err_measures_carriage_time unique (crg_num, erm_time)
);
create index err_measures_load_session on axl.err_measures (lds_id);

-- Wear parameters of a carriage (axle, rim or flange, side) and their prognosis.
create table axl.crg_parameters (
    cgp_id serial primary key,
    crg_num text not null,
    cgp_num integer,
    cgp_parm_type integer,
    cgp_side integer,
    cgp_days integer null,
    cgp_state integer
);
create index crg_parameters_carriage on axl.crg_parameters (crg_num);

create table axl.prognoz_values (
    cgp_id integer not null,
    pzv_day_num integer not null,
    crg_num text null,
    msr_time timestamp null,
    pzv_value double precision,
    pzv_smooth_value double precision,
    constraint prognoz_values_key primary key (cgp_id, pzv_day_num),
    constraint prognoz_values_parameter_ref foreign key (cgp_id)
        references axl.crg_parameters (cgp_id) on delete cascade
);

-- Correlation of consecutive measurements of a carriage.
create table axl.correlation_coefficients (
    crg_num text not null,
    msr_time_prev timestamp not null,
    msr_time_curr timestamp not null,
    crc_gr_left double precision,
    crc_gr_right double precision,
    crc_gr_left_mirr double precision,
    crc_gr_right_mirr double precision,
    crc_ob_left double precision,
    crc_ob_right double precision,
    crc_ob_left_mirr double precision,
    crc_ob_right_mirr double precision,
    crc_is_valid integer not null,
    cls_id integer not null,
    constraint correlation_coefficients_pair unique (crg_num, msr_time_curr)
);

-- Weights of the two neural networks (written only); uploaded weights have
-- no class, and they too are one row per weight.
create table axl.weights (
    cls_id integer null,
    wgs_id integer not null,
    wgs_value double precision not null,
    constraint weights_class_weight unique nulls not distinct (cls_id, wgs_id)
);
create index weights_class on axl.weights (cls_id);
