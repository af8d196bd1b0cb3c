-- Reference data of a new Axleon database.
\set ON_ERROR_STOP on

insert into axl.prog_modules (pmd_id, pmd_name) values
    (1, 'Анализ и прогноз износа'),
    (2, 'Публикация данных'),
    (3, 'Вагоны'),
    (4, 'Управление доступом'),
    (5, 'Загрузка измерений');
