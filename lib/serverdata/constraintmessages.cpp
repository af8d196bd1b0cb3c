/*
 * Maps database error texts to messages for the user. constraintName pulls a lower-case constraint
 * name out of the error text by a few suffix and prefix patterns. message then looks that name up
 * in one of three tables chosen by operation kind, and falls back to the raw error text when
 * either step finds nothing. The constructor fills the tables once, and the update table reuses
 * two of the insert entries.
 */
#include "lib/serverdata/constraintmessages.h"

namespace Axl::Server {

namespace {

// The shared empty table that table() returns for an unknown kind; being static, the returned
// reference outlives the call.
const QHash<QString, QString> kNoMessages;

// From the character after the last double quote before `pos` (the start
// of the text when there is none) to `end`.
QString nameBackToQuote(const QString &text, int pos, int end)
{
    // Searching backward from pos - 1 finds the quote that opens the quoted name. At pos 0 there
    // is nothing behind, so the name starts at the start of the text. Example: in `constraint
    // "pat_att_fk" on`, with pos at "_fk" and end at pos + 3, the result is "pat_att_fk".
    const int quote = pos > 0 ? text.lastIndexOf(QLatin1Char('"'), pos - 1) : -1;
    const int start = quote + 1;
    return text.mid(start, end - start);
}

// From `pos` up to the next double quote (the end of the text when there
// is none).
QString nameForwardToQuote(const QString &text, int pos)
{
    // Example: in `key "pk_users" violated`, with pos at "pk_", the result is "pk_users". When
    // there is no closing quote, the rest of the text is taken.
    const int quote = text.indexOf(QLatin1Char('"'), pos);
    return quote < 0 ? text.mid(pos) : text.mid(pos, quote - pos);
}

} // namespace

// Every key is lower case because constraintName lowers the error text before extracting the name,
// so a key with an upper-case letter could never match.
ConstraintMessages::ConstraintMessages()
{
    // Inserts: primary keys, alternate keys, unique indexes and a foreign
    // key whose referenced row must exist.
    m_insertMessages.insert(QStringLiteral("pk_edit_guides"),
                             tr("Такая характеристика для Наименования уже существует в базе данных."));
    m_insertMessages.insert(QStringLiteral("pk_replies"),
                             tr("Дублирование кода ответа в таблице ответов недопустимо."));
    m_insertMessages.insert(QStringLiteral("pk_reply_tables"),
                             tr("Дублирование кода таблицы ответов недопустимо."));
    m_insertMessages.insert(QStringLiteral("pk_omra_replies"),
                             tr("Дублирование варианта вторичного кодирования недопустимо."));
    m_insertMessages.insert(QStringLiteral("pk_omra_tables"),
                             tr("Дублирование кода таблицы вторичного кодирования недопустимо."));
    m_insertMessages.insert(QStringLiteral("steps_uni_idx"),
                             tr("Такой шаг (между абонентами с такими ролями) уже есть в базе данных."));
    m_insertMessages.insert(QStringLiteral("fk_doc_dcln_2"),
                             tr("В базе данных не найден документ для которого создается связь между документами."));
    m_insertMessages.insert(QStringLiteral("pk_rank_reports"),
                             tr("В базе данных уже есть отчет с такой датой."));
    m_insertMessages.insert(QStringLiteral("pk_group_users"),
                             tr("В группе уже есть такой пользователь."));
    m_insertMessages.insert(QStringLiteral("pk_node_rubrics"),
                             tr("Данные рубрика и узел уже связаны."));
    m_insertMessages.insert(QStringLiteral("pk_documents"),
                             tr("Документ с таким идентификатором уже существует в базе данных"));
    m_insertMessages.insert(QStringLiteral("pk_rubrics"),
                             tr("Рубрика с таким идентификатором уже существует в базе данных"));
    m_insertMessages.insert(QStringLiteral("pk_users"),
                             tr("Пользователь с таким идентификатором уже существует в базе данных"));
    m_insertMessages.insert(QStringLiteral("ak_nod_ak_nodes"),
                             tr("Узел с таким номером уже существует в базе данных"));
    m_insertMessages.insert(QStringLiteral("pk_user_projects"),
                             tr("Проект уже существует у пользователя"));

    // Deletes: foreign keys that forbid deleting a referenced row.
    m_deleteMessages.insert(QStringLiteral("pat_att_fk"),
                             tr("Удаление типа атрибута недопустимо, так как он используется в допустимых атрибутах для типа документа."));
    m_deleteMessages.insert(QStringLiteral("pat_dot_fk"),
                             tr("Удаление типа документа недопустимо, так как он используется в допустимых атрибутах для типа документа."));
    m_deleteMessages.insert(QStringLiteral("doc_dot_fk"),
                             tr("Удаление типа документа недопустимо, так как в базе данных существуют документы этого типа."));
    m_deleteMessages.insert(QStringLiteral("atv_pat_fk"),
                             tr("Удаление допустимого типа атрибута для типа документа недопустимо, так как в базе данных существуют документы с этим типом атрибутов."));
    m_deleteMessages.insert(QStringLiteral("dfl_bnk_fk"),
                             tr("Удаление банка данных недопустимо, так как в нем есть файлы."));
    m_deleteMessages.insert(QStringLiteral("grp_grp_fk"),
                             tr("Удаление группы невозможно, так как на нее ссылаются дочерние элементы."));
    m_deleteMessages.insert(QStringLiteral("rpt_rpo_fk"),
                             tr("Удаление объекта невозможно, так как он был реплицирован в другие узлы Системы."));
    m_deleteMessages.insert(QStringLiteral("answ_anwv_fk"),
                             tr("Удаление варианта ответа невозможно, так как он был уже использован в экзаменах."));
    m_deleteMessages.insert(QStringLiteral("fvf_fvf_fk"),
                             tr("Удаление папки избранных документов невозможно, так как она имеет вложенные папки."));
    m_deleteMessages.insert(QStringLiteral("lgmd_lgm_fk"),
                             tr("Удаление папки правового минимума невозможно, так как на нее ссылаются документы."));
    m_deleteMessages.insert(QStringLiteral("dtrm_trm_fk"),
                             tr("Удаление термина невозможно, так как на него ссылаются документы."));
    m_deleteMessages.insert(QStringLiteral("cfpw_cfpg_fk"),
                             tr("Удаление страницы невозможно, так как на нее ссылается страница с виджетами."));
    m_deleteMessages.insert(QStringLiteral("cfpp_cfpg_fk"),
                             tr("Удаление страницы невозможно, так как она используется в проекте."));
    m_deleteMessages.insert(QStringLiteral("cfmi_cfmi_fk"),
                             tr("Удаление элемента меню невозможно, так как оно является элементом меню верхнего уровня."));
    m_deleteMessages.insert(QStringLiteral("cfpp_cfpr_fk"),
                             tr("Удаление проекта невозможно, так как он содержит страницы."));
    m_deleteMessages.insert(QStringLiteral("cfpw_cfwg_fk"),
                             tr("Удаление виджета невозможно, так как он используется на странице."));

    // Updates: two unique indexes, with the insert messages.
    for (const char *name : {"steps_uni_idx", "ak_nod_ak_nodes"}) {
        // Copies the insert message under the same key, so both names must already be in the
        // insert table when this loop runs. For a missing key, value() would store an empty
        // message.
        const QString key = QLatin1String(name);
        m_updateMessages.insert(key, m_insertMessages.value(key));
    }
}

const QHash<QString, QString> &ConstraintMessages::table(int kind) const
{
    // Any kind outside 0 to 2 falls to the default branch and gets the empty table.
    switch (kind) {
    case Insert:
        return m_insertMessages;
    case Update:
        return m_updateMessages;
    case Delete:
        return m_deleteMessages;
    default:
        return kNoMessages;
    }
}

QString ConstraintMessages::constraintName(const QString &errorText, bool &found)
{
    found = true;
    // Lowering makes every pattern search case-insensitive, and it makes the returned name lower
    // case as well.
    const QString text = errorText.toLower();

    // The order of checks matters. "_fk" is tried first and marks the end of the name, so
    // "pat_att_fk" is taken back to its quote. A name such as "fk_doc_dcln_2" contains no "_fk"
    // and falls through to the prefix loop.
    int pos = text.indexOf(QLatin1String("_fk"));
    if (pos >= 0)
        return nameBackToQuote(text, pos, pos + 3);

    // The prefixes are tried in this order, each at its first occurrence anywhere in the text, and
    // the name runs forward to the next quote. A "fk_" anywhere in the text is therefore taken
    // before a "pk_" that comes earlier.
    for (const char *prefix : {"fk_", "pk_", "ak_"}) {
        pos = text.indexOf(QLatin1String(prefix));
        if (pos >= 0)
            return nameForwardToQuote(text, pos);
    }

    // A name with this suffix, such as "steps_uni_idx", is taken back from the suffix to the quote
    // before it, and the suffix stays in the name.
    const QLatin1String uniqueIndex("_uni_idx");
    pos = text.indexOf(uniqueIndex);
    if (pos >= 0)
        return nameBackToQuote(text, pos, pos + uniqueIndex.size());

    // No pattern matched, so the original text goes back unlowered.
    found = false;
    return errorText;
}

QString ConstraintMessages::message(const QString &errorText, int kind) const
{
    bool found = false;
    const QString name = constraintName(errorText, found);
    // Unrecognised errors pass through unchanged, and so does a known name missing from the table
    // of that kind, for example "steps_uni_idx" under Delete.
    if (!found)
        return errorText;
    const QHash<QString, QString> &messages = table(kind);
    const auto it = messages.constFind(name);
    return it == messages.constEnd() ? errorText : it.value();
}

} // namespace Axl::Server
