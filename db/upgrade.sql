-- Brings a database loaded from an earlier db/schema.sql up to the current
-- one; running it again changes nothing. scripts/run-local runs it at every
-- start; by hand:
--   psql -v ON_ERROR_STOP=1 -d <db> -f db/upgrade.sql
set client_min_messages = warning;

-- One row per weight (cls_id, wgs_id): concurrent runs used to store copies
-- of every weight. The first copy of each stays.
do $$
begin
    if not exists (select 1 from pg_constraint
                   where conrelid = 'axl.weights'::regclass and conname = 'weights_class_weight') then
        delete from axl.weights
            where ctid in (select ctid
                           from (select ctid, row_number() over (partition by cls_id, wgs_id order by ctid) as n
                                 from axl.weights) as copies
                           where n > 1);
        alter table axl.weights
            add constraint weights_class_weight unique nulls not distinct (cls_id, wgs_id);
    end if;
end
$$;
